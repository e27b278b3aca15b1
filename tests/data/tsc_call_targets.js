// Prints, one JSON object a line, what the TypeScript compiler resolves each call and
// construction of a project's own files to: the call site (file, line of the callee's
// name, that name) and the declaration of the resolved signature (for a construction,
// or a value typed by a call signature, the declaration the callee names), aliases followed
// (file, name, the lines of its declarations, whether it is a member of an interface or
// type literal), or null when the compiler resolves none; "named" is the declaration the
// callee's name names when that is another one of the project.
//
//   node tsc_call_targets.js TYPESCRIPT_MODULE PROJECT_ROOT
//
// Paths are relative to PROJECT_ROOT; a declaration outside it (the lib files, packages)
// has "external": true.
'use strict';

const path = require('path');
const ts = require(process.argv[2]);
const root = path.resolve(process.argv[3]);

const configPath = path.join(root, 'tsconfig.json');
const config = ts.readConfigFile(configPath, ts.sys.readFile);
if (config.error) throw new Error(ts.flattenDiagnosticMessageText(config.error.messageText, '\n'));
const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, root);
const program = ts.createProgram(parsed.fileNames, parsed.options);
const checker = program.getTypeChecker();

const inside = (file) => {
  const relative = path.relative(root, file);
  return relative && !relative.startsWith('..') && !path.isAbsolute(relative) && !relative.includes('node_modules');
};
const lineOf = (node) => node.getSourceFile().getLineAndCharacterOfPosition(node.getStart()).line + 1;

// The name a call site calls: the identifier or property name of its callee.
function calleeName(expression) {
  while (ts.isParenthesizedExpression(expression) || ts.isNonNullExpression(expression)) {
    expression = expression.expression;
  }
  if (ts.isIdentifier(expression)) return expression;
  if (ts.isPropertyAccessExpression(expression)) return expression.name;
  return undefined;
}

// The named declaration a signature's declaration belongs to: a function or method
// itself, the variable or property an arrow function or function expression is assigned
// to, the class of a constructor.
function namedDeclaration(node) {
  for (let at = node; at; at = at.parent) {
    if (ts.isConstructorDeclaration(at)) return at.parent;
    if (at.name && (ts.isIdentifier(at.name) || ts.isStringLiteral(at.name) || ts.isPrivateIdentifier(at.name))) {
      return at;
    }
    if (ts.isSourceFile(at)) return undefined;
  }
  return undefined;
}

// Whether a declaration is local to a function's body.
function insideFunction(node) {
  for (let at = node.parent; at; at = at.parent) {
    if (ts.isFunctionLike(at)) return true;
    if (ts.isSourceFile(at)) return false;
  }
  return false;
}

function describe(declaration) {
  const named = namedDeclaration(declaration);
  if (!named) return null;
  const file = named.getSourceFile().fileName;
  const owner = named.parent;
  const symbol = named.name ? checker.getSymbolAtLocation(named.name) : undefined;
  const lines = [];
  for (const each of (symbol && symbol.declarations) || [named]) {
    if (each.getSourceFile().fileName === file) lines.push(lineOf(each));
  }
  if (!lines.includes(lineOf(named))) lines.push(lineOf(named));
  return {
    file: inside(file) ? path.relative(root, file) : file,
    external: !inside(file),
    name: named.name.text,
    lines,
    interface_member: !!owner && (ts.isInterfaceDeclaration(owner) || ts.isTypeLiteralNode(owner)),
    parameter: ts.isParameter(named) || ts.isBindingElement(named),
    syntax: ts.SyntaxKind[named.kind],
    in_function: insideFunction(named),
  };
}

// A signature that belongs to a type rather than to a declaration of a name: a call or
// construct signature, a function or constructor type.
const typeSignature = (node) =>
  ts.isCallSignatureDeclaration(node) || ts.isConstructSignatureDeclaration(node) || ts.isFunctionTypeNode(node) ||
  ts.isConstructorTypeNode(node) || ts.isJSDocSignature(node);

// The declaration a call resolves to, or undefined.
function resolved(call, name) {
  const signature = ts.isNewExpression(call) ? undefined : checker.getResolvedSignature(call);
  if (signature && signature.declaration && !typeSignature(signature.declaration)) {
    return signature.declaration;
  }
  // A construction names its class (an inherited constructor is the base's); a value whose
  // type has a signature and no declared one names the value: the symbol the callee
  // names, aliases followed.
  let symbol = checker.getSymbolAtLocation(name);
  if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
  if (symbol && symbol.valueDeclaration) return symbol.valueDeclaration;
  if (symbol && symbol.declarations && symbol.declarations.length) return symbol.declarations[0];
  return undefined;
}

// The declaration of what the callee's name names, aliases followed, or undefined.
function namedByCallee(name) {
  let symbol = checker.getSymbolAtLocation(name);
  if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
  if (!symbol) return undefined;
  return symbol.valueDeclaration || (symbol.declarations && symbol.declarations[0]);
}

for (const source of program.getSourceFiles()) {
  if (source.isDeclarationFile || !inside(source.fileName)) continue;
  const relative = path.relative(root, source.fileName);
  const stack = [source];
  while (stack.length) {
    const node = stack.pop();
    if (ts.isCallExpression(node) || ts.isNewExpression(node)) {
      const name = calleeName(node.expression);
      if (name && !ts.isPrivateIdentifier(name)) {
        const declaration = resolved(node, name);
        const site = { file: relative, line: lineOf(name), name: name.text, kind: ts.isNewExpression(node) ? 'new' : 'call' };
        site.target = declaration ? describe(declaration) : null;
        // The declaration the callee's name names, when it is another one of the project:
        // a property or constant that holds a function (`augment = this.extend`, `static
        // create = createEnum`, `isInteger: NumberConstructor["isInteger"] = ...`).
        const own = namedByCallee(name);
        const named = own ? describe(own) : null;
        if (named && !named.external && (!site.target || site.target.file !== named.file ||
                                          site.target.name !== named.name)) {
          site.named = named;
        }
        process.stdout.write(JSON.stringify(site) + '\n');
      }
    }
    node.forEachChild((child) => { stack.push(child); });
  }
}
