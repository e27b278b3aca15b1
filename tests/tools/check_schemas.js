// Checks tool input schemas with the JSON Schema validator ajv: each schema must be a valid
// schema that compiles in strict mode (no unknown keyword, no type a keyword cannot apply
// to), every call listed as valid must pass it and every call listed as invalid must fail.
// Usage: node check_schemas.js <node_modules dir> <cases.json>; prints one line per fault
// and exits 1 when there is any.
"use strict";
const path = require("path");
const fs = require("fs");
const Ajv = require(path.join(process.argv[2], "ajv"));

const cases = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
const ajv = new Ajv({ strict: true, allErrors: true, strictTypes: true });
const faults = [];
for (const tool of cases) {
  if (!ajv.validateSchema(tool.schema)) {
    faults.push(`${tool.name}: not a valid schema: ${ajv.errorsText(ajv.errors)}`);
    continue;
  }
  let validate;
  try {
    validate = ajv.compile(tool.schema);
  } catch (error) {
    faults.push(`${tool.name}: does not compile: ${error.message}`);
    continue;
  }
  for (const call of tool.valid) {
    if (!validate(call)) faults.push(`${tool.name}: refuses ${JSON.stringify(call)}: ${ajv.errorsText(validate.errors)}`);
  }
  for (const call of tool.invalid) {
    if (validate(call)) faults.push(`${tool.name}: accepts ${JSON.stringify(call)}`);
  }
}
for (const fault of faults) console.log(fault);
console.log(`checked ${cases.length} schemas`);
process.exit(faults.length === 0 ? 0 : 1);
