// Prints, one a line, the functions a CommonJS package hands out: the own function
// properties of what requiring it gives and, when that is a function, of its prototype
// (as "prototype.NAME").
'use strict';
const skipped = new Set(['length', 'name', 'prototype', 'constructor', 'caller', 'arguments']);
const exported = require(process.argv[2]);
const names = new Set();
const own = (holder, prefix) => {
  for (const key of Object.getOwnPropertyNames(holder)) {
    let value;
    try { value = holder[key]; } catch (error) { continue; }
    if (typeof value === 'function' && !skipped.has(key)) names.add(prefix + key);
  }
};
own(exported, '');
if (typeof exported === 'function' && exported.prototype) own(exported.prototype, 'prototype.');
for (const name of [...names].sort()) console.log(name);
