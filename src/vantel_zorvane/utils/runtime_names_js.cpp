// The JavaScript runtime's global names and TypeScript's own type names: what a free
// name must not be to count as a reference (it has no definition in any repository).
// Lives with the engine until the core library lists it beside the other runtime names.
#include "vantel_zorvane/utils/runtime_names.h"

namespace vantel_zorvane::utils {

// Holds two fixed sets of bare identifiers, one for names used as JavaScript values and one for
// names used as TypeScript types, and hands each out by const reference. Each function builds its
// set on the first call and returns that same object from then on, so no setup call is needed and
// the two can be called in either order. Neither consults the other: a caller that wants both
// views of a name has to look in both sets. Membership is a plain comparison of spelling, so the
// caller must already know that the name is free and whether it stands for a value or a type.
const RuntimeNames& JS_GLOBALS() {
  // Initialization of a function-local static is thread-safe, so concurrent first calls build one
  // set, and if building throws, the next call tries again. Ordinary words such as "name",
  // "status", "open", "top" and "test" are entries, so a local variable called `name` matches as
  // well; scopes have to be resolved before this set is asked. Keep the comma between entries when
  // editing: adjacent literals join, so "Map" "Set" would compile as the single entry "MapSet" and
  // both names would be lost.
  static const RuntimeNames names = {
      // ECMAScript values, functions and constructors.
      "globalThis", "undefined", "NaN", "Infinity", "eval", "isFinite", "isNaN", "parseFloat", "parseInt",
      "decodeURI", "decodeURIComponent", "encodeURI", "encodeURIComponent", "escape", "unescape", "Object",
      "Function", "Boolean", "Symbol", "Error", "AggregateError", "EvalError", "RangeError", "ReferenceError",
      "SyntaxError", "TypeError", "URIError", "Number", "BigInt", "Math", "Date", "String", "RegExp", "Array",
      "Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array", "Int32Array", "Uint32Array",
      "Float32Array", "Float64Array", "BigInt64Array", "BigUint64Array", "Map", "Set", "WeakMap", "WeakSet",
      "WeakRef", "FinalizationRegistry", "ArrayBuffer", "SharedArrayBuffer", "DataView", "Atomics", "JSON",
      "Promise", "Reflect", "Proxy", "Intl", "arguments",
      // Browser and web platform.
      "window", "self", "document", "navigator", "location", "history", "screen", "console", "localStorage",
      "sessionStorage", "indexedDB", "caches", "crypto", "performance", "fetch", "alert", "confirm", "prompt",
      "setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame",
      "cancelAnimationFrame", "requestIdleCallback", "cancelIdleCallback", "queueMicrotask", "structuredClone",
      "atob", "btoa", "postMessage", "addEventListener", "removeEventListener", "dispatchEvent", "getComputedStyle",
      "matchMedia", "open", "close", "print", "scrollTo", "scrollBy", "Event", "CustomEvent", "EventTarget",
      "MouseEvent", "KeyboardEvent", "FocusEvent", "InputEvent", "PointerEvent", "TouchEvent", "ErrorEvent",
      "MessageEvent", "ProgressEvent", "Element", "HTMLElement", "HTMLInputElement", "HTMLCanvasElement",
      "HTMLDivElement", "HTMLFormElement", "Node", "NodeList", "Document", "DocumentFragment", "Text",
      "DOMParser", "XMLSerializer", "XMLHttpRequest", "WebSocket", "Worker", "SharedWorker", "MessageChannel",
      "MessagePort", "BroadcastChannel", "EventSource", "Blob", "File", "FileReader", "FormData", "Headers",
      "Request", "Response", "URL", "URLSearchParams", "AbortController", "AbortSignal", "TextEncoder",
      "TextDecoder", "ReadableStream", "WritableStream", "TransformStream", "Image", "Audio", "Option",
      "MutationObserver", "IntersectionObserver", "ResizeObserver", "PerformanceObserver", "CSS", "Notification",
      "customElements", "visualViewport", "devicePixelRatio", "innerWidth", "innerHeight", "outerWidth",
      "outerHeight", "scrollX", "scrollY", "pageXOffset", "pageYOffset", "frames", "parent", "top", "opener",
      "name", "status", "origin", "isSecureContext", "WebAssembly",
      // Node.js.
      "process", "global", "Buffer", "require", "module", "exports", "__dirname", "__filename", "setImmediate",
      "clearImmediate",
      // Test runners' globals, which no file of the repository defines.
      "describe", "it", "test", "expect", "beforeEach", "afterEach", "beforeAll", "afterAll", "jest", "vi"};
  // The reference stays valid until static destruction, so a destructor that runs later than that
  // must not use it. Bind the result to a reference, since `auto names = JS_GLOBALS()` copies the
  // whole set.
  return names;
}

// Answers for names in type position. The set overlaps with JS_GLOBALS() without containing it or
// being contained: "Promise" is in both, "Record" is here alone, and "DocumentFragment" is there
// alone. Case counts too, so "Console" and "Window" match here while "console" and "window" match
// there. A name that should be recognized in both positions therefore has to be entered in both
// lists.
const RuntimeNames& TS_GLOBAL_TYPES() {
  // Entries are single identifiers without dots: for a type written `NodeJS.Timeout`, the leading
  // "NodeJS" matches but the whole text does not. A repeated entry would be harmless, as the set
  // keeps one copy, so a name may fit more than one of the groups below.
  static const RuntimeNames names = {
      // Primitive and special types, in case a grammar reads one as a type name.
      "string", "number", "boolean", "bigint", "symbol", "object", "undefined", "null", "void", "never",
      "unknown", "any",
      // Utility types.
      "Partial", "Required", "Readonly", "Record", "Pick", "Omit", "Exclude", "Extract", "NonNullable",
      "Parameters", "ConstructorParameters", "ReturnType", "InstanceType", "ThisParameterType",
      "OmitThisParameter", "ThisType", "Awaited", "Uppercase", "Lowercase", "Capitalize", "Uncapitalize",
      "NoInfer",
      // Standard library interfaces and classes.
      "Object", "Function", "CallableFunction", "NewableFunction", "String", "Number", "Boolean", "Symbol",
      "BigInt", "Array", "ReadonlyArray", "ArrayLike", "ConcatArray", "TemplateStringsArray", "Date", "RegExp",
      "RegExpMatchArray", "RegExpExecArray", "Error", "TypeError", "RangeError", "SyntaxError", "ReferenceError",
      "EvalError", "URIError", "AggregateError", "Math", "JSON", "Promise", "PromiseLike", "PromiseConstructor",
      "PromiseSettledResult", "PromiseFulfilledResult", "PromiseRejectedResult", "Map", "ReadonlyMap", "WeakMap",
      "Set", "ReadonlySet", "WeakSet", "WeakRef", "Iterable", "Iterator", "IterableIterator", "IteratorResult",
      "AsyncIterable", "AsyncIterator", "AsyncIterableIterator", "Generator", "AsyncGenerator",
      "GeneratorFunction", "PropertyKey", "PropertyDescriptor", "PropertyDescriptorMap", "TypedPropertyDescriptor",
      "ClassDecorator", "PropertyDecorator", "MethodDecorator", "ParameterDecorator", "ArrayBuffer",
      "SharedArrayBuffer", "ArrayBufferLike", "ArrayBufferView", "DataView", "Int8Array", "Uint8Array",
      "Uint8ClampedArray", "Int16Array", "Uint16Array", "Int32Array", "Uint32Array", "Float32Array",
      "Float64Array", "BigInt64Array", "BigUint64Array", "Proxy", "ProxyHandler", "Reflect", "Intl", "Console",
      // DOM and web platform types.
      "Window", "Document", "Element", "HTMLElement", "HTMLInputElement", "HTMLDivElement", "HTMLCanvasElement",
      "HTMLFormElement", "HTMLButtonElement", "HTMLAnchorElement", "HTMLImageElement", "SVGElement", "Node",
      "NodeList", "NodeListOf", "HTMLCollection", "Event", "CustomEvent", "EventTarget", "EventListener",
      "EventListenerOrEventListenerObject", "MouseEvent", "KeyboardEvent", "FocusEvent", "InputEvent",
      "PointerEvent", "TouchEvent", "ErrorEvent", "MessageEvent", "ProgressEvent", "DragEvent", "WheelEvent",
      "AddEventListenerOptions", "Blob", "File", "FileList", "FileReader", "FormData", "Headers", "Request",
      "RequestInit", "RequestInfo", "Response", "ResponseInit", "URL", "URLSearchParams", "AbortController",
      "AbortSignal", "TextEncoder", "TextDecoder", "ReadableStream", "WritableStream", "TransformStream",
      "WebSocket", "Worker", "XMLHttpRequest", "Storage", "Location", "History", "Navigator", "Performance",
      "CSSStyleDeclaration", "DOMRect", "MutationObserver", "IntersectionObserver", "ResizeObserver",
      "CanvasRenderingContext2D", "ImageData", "Crypto", "CryptoKey",
      // Node.js globals used as types.
      "Buffer", "NodeJS", "BufferEncoding"};
  // The set is unordered, so walking it gives no stable order; sort the names first if output
  // depends on them.
  return names;
}

}  // namespace vantel_zorvane::utils
