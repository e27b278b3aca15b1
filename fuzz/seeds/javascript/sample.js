// comment
import def, { a as b, c } from "./mod.js";
export * from "./other";
const { x, y: [z] } = require("pkg");
exports.NAME = call(() => { function inner() {} });
module.exports = class Widget extends Base {
  #priv = 1;
  static make(...args) { return new Widget(`t${args}`); }
  get value() { return this.#priv ?? /re[gx]/g.test(b); }
};
async function* gen() { yield* await fetch(c); }
const el = <div onClick={() => gen()}>{x}</div>;
