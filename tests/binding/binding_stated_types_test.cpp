// A receiver whose type the code states binds its call to that type's method, as
// evidence, whatever namesake stands in the same file: a constructor or associated
// function on the same line, a variable assigned from one, a field's declared type, a
// function's declared return. A receiver whose type is not stated is a guess; a name a
// pattern binds and a `use` path are no calls.
#include <gtest/gtest.h>

#include "binding_index.h"

namespace binding_test {
namespace {

using Strings = std::vector<std::string>;

class BindingStatedTypes : public BindingIndex {
 protected:
  void bind_every() {
    std::vector<std::string> paths;
    for (const auto& [path, parsed] : files_) paths.push_back(path);
    auto made = pass();
    bind_all(made, paths);
  }

  // "<source fqn> <resolution>" of each stored edge into `target`, in order.
  Strings callers_of(const std::string& target) {
    Strings sources;
    for (const auto& row : repo_->db().fetchall(
             "SELECT s.fqn, e.resolution FROM edges e JOIN symbols s ON s.id = e.source_id "
             "JOIN symbols t ON t.id = e.target_id WHERE t.fqn = ? AND e.kind = 'call' ORDER BY s.fqn",
             {target})) {
      sources.push_back(row[0].as_text() + " " + row[1].as_text());
    }
    return sources;
  }

  struct Expected {
    std::string target;
    Strings callers;
  };
  void expect_callers(const std::vector<Expected>& table) {
    const auto edges = dump();
    for (const auto& [target, callers] : table) EXPECT_EQ(callers_of(target), callers) << target << "\n" << edges;
  }
};

TEST_F(BindingStatedTypes, RustReceiversPatternsAndUsePaths) {
  add("src/routing.rs",
      "pub use self::route::Route;\n"
      "pub struct Router;\n"
      "impl Router {\n    pub fn new() -> Self { Router }\n"
      "    pub fn layer(self, n: u32) -> Self { self }\n"
      "    pub fn route(self, p: u32) -> Self { self }\n}\n"
      "pub fn get(h: u32) -> u32 { h }\n"
      "pub fn make_router() -> Router { Router }\n"
      "enum Fallback {\n    Default(u32),\n    Service(u32),\n}\n"
      "impl Fallback {\n    fn map(self, f: fn(u32) -> u32) -> Fallback {\n        match self {\n"
      "            Self::Default(route) => Fallback::Default(f(route)),\n"
      "            Self::Service(svc) => Fallback::Service(svc),\n        }\n    }\n"
      "    fn unwrap(self) -> u32 {\n        if let Self::Default(route) = self { route } else { 0 }\n    }\n}\n");
  add("src/map.rs",
      "use crate::routing::{get, make_router, Router};\n"
      "pub struct MapLayer;\n"
      "impl MapLayer {\n    pub fn layer(&self, n: u32) {}\n    pub fn route(&self) {}\n}\n"
      "pub struct Jar;\n"
      "impl Jar {\n    pub fn get(&self) {}\n}\n"
      "pub struct Handler;\n"
      "impl Handler {\n    pub fn call(&self, n: u32) {}\n}\n"
      "fn built() {\n    Router::new().layer(1);\n    let r = Router::new();\n    r.layer(2);\n}\n"
      "fn returned() {\n    let r = make_router();\n    r.layer(3);\n}\n"
      "fn forward<S>(svc: S) {\n    svc.call(4);\n}\n"
      "fn unstated() {\n    lookup().call(6);\n}\n"
      "fn free() {\n    get(5);\n}\n");
  bind_every();
  expect_callers({
      {"src.routing.Router.layer", {"src.map.built unique", "src.map.returned unique"}},
      {"src.map.MapLayer.layer", {}},
      {"src.routing.get", {"src.map.free unique"}},
      {"src.map.Jar.get", {}},
      // A type parameter is no type the index holds; a value of no stated type is a
      // guess, though the only namesake stands in the same file.
      {"src.map.Handler.call", {"src.map.unstated ambiguous"}},
      // A pattern's variable and a `use` path are no calls of the method.
      {"src.routing.Router.route", {}},
  });
}

// A method called on what a method of a stated receiver returns: `Self` is the receiver's
// type again, link by link along the chain.
TEST_F(BindingStatedTypes, RustChainsOfMethodsReturningSelf) {
  add("src/method_routing.rs",
      "pub struct MethodRouter<S, E> {\n    fallback: Fallback<S, E>,\n}\n"
      "impl<S, E> MethodRouter<S, E> {\n    pub fn new() -> Self { todo!() }\n"
      "    pub fn fallback<H, T>(mut self, h: H) -> Self\n    where\n        H: Handler<T, S>,\n    {\n        self\n    }\n"
      "    fn skip_allow_header(mut self) -> Self { self }\n}\n"
      "pub struct Other;\n"
      "impl Other {\n    fn skip_allow_header(self) -> Self { self }\n}\n"
      "pub fn any<S, E>(h: u32) -> MethodRouter<S, E> {\n    MethodRouter::new()\n        .fallback(h)\n        .skip_allow_header()\n}\n"
      "pub fn stated(r: MethodRouter<u8, u8>) -> MethodRouter<u8, u8> {\n    r.fallback(1).skip_allow_header()\n}\n");
  bind_every();
  expect_callers({
      {"src.method_routing.MethodRouter.skip_allow_header",
       {"src.method_routing.any local", "src.method_routing.stated local"}},
      {"src.method_routing.Other.skip_allow_header", {}},
  });
}

// The struct whose field is read, the impl that reads it and the field's type each in a
// file of their own: the field's declared type decides, also two fields deep.
TEST_F(BindingStatedTypes, RustFieldsOfAStructDeclaredInAnotherFile) {
  add("src/inner.rs",
      "pub struct Inner;\n"
      "impl Inner {\n    pub fn route(&self, p: u32) {}\n}\n"
      "pub struct Outer {\n    pub nested: Inner,\n}\n");
  add("src/other.rs", "pub struct Resource;\nimpl Resource {\n    pub fn route(&self, p: u32) {}\n}\n");
  add("src/routing/mod.rs",
      "mod service;\n"
      "use crate::inner::{Inner, Outer};\n"
      "pub struct Router {\n    inner: Inner,\n    outer: Outer,\n}\n");
  add("src/routing/service.rs",
      "use super::Router;\n"
      "impl Router {\n    fn direct(&self) {\n        self.inner.route(1);\n    }\n"
      "    fn nested(&self) {\n        self.outer.nested.route(2);\n    }\n}\n");
  bind_every();
  expect_callers({
      {"src.inner.Inner.route", {"src.routing.service.Router.direct unique", "src.routing.service.Router.nested unique"}},
      {"src.other.Resource.route", {}},
  });
}

// `self.m()` and `Self::m()` call the method of the impl or type they stand in (an enum and
// its variants too), whatever namesake another type of the file declares first, also where
// another file declares the struct.
TEST_F(BindingStatedTypes, RustSelfCallsReachTheImplsOwnType) {
  add("src/de.rs",
      "mod content {\n"
      "    pub struct Owned;\n"
      "    impl Owned {\n        fn invalid_type(self, n: u32) -> u32 { n }\n"
      "        fn bad_type(n: u32) -> u32 { n }\n    }\n"
      "    impl Owned {\n        fn deserialize_bool(self) -> u32 { self.invalid_type(1) }\n    }\n"
      "    pub struct Borrowed;\n"
      "    impl Borrowed {\n        fn invalid_type(self, n: u32) -> u32 { n }\n"
      "        fn bad_type(n: u32) -> u32 { n }\n    }\n"
      "    impl Borrowed {\n        fn deserialize_bool(self) -> u32 { self.invalid_type(2) }\n"
      "        fn deserialize_unit(self) -> u32 { Self::bad_type(3) }\n    }\n"
      "    impl Owned {\n        const fn size() -> usize { 2 }\n    }\n"
      "    pub enum Either {\n        Left { n: [u8; Self::size()] },\n    }\n"
      "    impl Either {\n        const fn size() -> usize { 1 }\n"
      "        fn invalid_type(self, n: u32) -> u32 { n }\n"
      "        fn check(self) -> u32 { self.invalid_type(4) }\n    }\n"
      "}\n");
  add("src/ser.rs", "pub struct Tagged;\nimpl Tagged {\n    pub fn bad_type(&self) {}\n}\n"
                    "pub struct Flat;\nimpl Flat {\n    pub fn bad_type(&self) {}\n}\n");
  add("src/flat.rs", "use crate::ser::Flat;\nimpl Flat {\n    fn unit(&self) {\n        self.bad_type();\n    }\n}\n");
  bind_every();
  expect_callers({
      {"src.de.content.Owned.invalid_type", {"src.de.content.Owned.deserialize_bool local"}},
      {"src.de.content.Borrowed.invalid_type", {"src.de.content.Borrowed.deserialize_bool local"}},
      {"src.de.content.Borrowed.bad_type", {"src.de.content.Borrowed.deserialize_unit local"}},
      {"src.de.content.Owned.bad_type", {}},
      {"src.de.content.Either.invalid_type", {"src.de.content.Either.check local"}},
      {"src.de.content.Either.size", {"src.de.content.Either.Left local"}},
      {"src.de.content.Owned.size", {}},
      {"src.ser.Flat.bad_type", {"src.flat.Flat.unit unique"}},
      {"src.ser.Tagged.bad_type", {}},
  });
}

TEST_F(BindingStatedTypes, GoFieldsReturnsCompositeLiteralsAndTheCallersNamesake) {
  add("gin/tree.go",
      "package gin\n\ntype node struct{}\n\nfunc (n *node) addRoute(path string) {}\n\n"
      "type methodTrees struct{}\n\nfunc (trees methodTrees) get(method string) *node { return nil }\n\n"
      "type Node struct{}\n\nfunc (n *Node) Add() {}\n\nfunc NewNode() *Node { return &Node{} }\n\n"
      "type BSON struct{ data int }\n\nfunc (r BSON) Render() {}\n\n"
      "type JSON struct{ data int }\n\nfunc (r JSON) Render() {}\n");
  add("gin/gin.go",
      "package gin\n\ntype Engine struct {\n\ttrees methodTrees\n\tnode  *Node\n}\n\n"
      "func (engine *Engine) addRoute(method, path string) {\n\troot := engine.trees.get(method)\n"
      "\troot.addRoute(path)\n}\n\n"
      "func (e *Engine) Add() {}\n\nfunc (e *Engine) Grow() {\n\te.node.Add()\n}\n\n"
      "func Build() {\n\tn := NewNode()\n\tn.Add()\n}\n\n"
      "func Out(data int) {\n\t(JSON{data}).Render()\n\tJSON{3}.Render()\n}\n");
  bind_every();
  expect_callers({
      // The method the call stands in is no reason to drop the call; the value a method
      // of the field's stated type returns is of that method's declared type.
      {"gin.tree.node.addRoute", {"gin.gin.Engine.addRoute unique"}},
      {"gin.tree.methodTrees.get", {"gin.gin.Engine.addRoute unique"}},
      {"gin.tree.Node.Add", {"gin.gin.Build unique", "gin.gin.Engine.Grow unique"}},
      {"gin.gin.Engine.Add", {}},
      {"gin.tree.JSON.Render", {"gin.gin.Out unique"}},
      {"gin.tree.BSON.Render", {}},
  });
}

// A value a method returns is of the type the method declares, when the receiver's type is
// stated: a field, a parameter, a constructed value, a variable assigned from one, or
// what another such call returns. A method of a receiver of no stated type tells nothing;
// a type assertion states its type.
TEST_F(BindingStatedTypes, GoValuesReturnedByMethodsOfStatedReceivers) {
  add("tree/tree.go",
      "package tree\n\ntype node struct{}\n\nfunc (n *node) insert(path string) {}\n\n"
      "func (n *node) child() *node { return n }\n\n"
      "type leaf struct{}\n\nfunc (l *leaf) insert(path string) {}\n\n"
      "type trees []node\n\nfunc (t trees) get(method string) *node { return nil }\n");
  add("tree/use.go",
      "package tree\n\n"
      "func byParameter(t trees) {\n\troot := t.get(\"GET\")\n\troot.insert(\"/\")\n}\n\n"
      "func byLiteral() {\n\tt := trees{}\n\tr := t.get(\"GET\")\n\tr.insert(\"/a\")\n}\n\n"
      "func chained(t trees) {\n\tt.get(\"GET\").child().insert(\"/b\")\n\tc := t.get(\"PUT\").child()\n"
      "\tc.insert(\"/c\")\n}\n\n"
      "func unstated() {\n\tv := lookup().get(\"GET\")\n\tv.insert(\"/d\")\n}\n\n"
      "func asserted(v interface{}) {\n\tn := v.(*node)\n\tn.insert(\"/e\")\n\tv.(*node).child()\n}\n");
  bind_every();
  expect_callers({
      {"tree.tree.node.insert", {"tree.use.asserted unique", "tree.use.byLiteral unique", "tree.use.byParameter unique",
                                 "tree.use.chained unique", "tree.use.unstated ambiguous"}},
      {"tree.tree.node.child", {"tree.use.asserted unique", "tree.use.chained unique"}},
      {"tree.tree.leaf.insert", {}},
  });
}

// Go calls no struct field bare, and a call through a name (`context.WithValue(..)`)
// never names a function of the caller's own package, which it calls bare.
TEST_F(BindingStatedTypes, GoBareCallsNameNoFieldAndQualifiedCallsNoOwnFunction) {
  add("chain/chain.go",
      "package chain\n\ntype Handler struct {\n\tchain int\n}\n\n"
      "func chain(n int) int { return n }\n\n"
      "func (h Handler) Build() int {\n\treturn chain(h.chain)\n}\n");
  add("chain/value.go", "package chain\n\nfunc WithValue(n int) int { return n }\n");
  add("chain/wrap.go",
      "package chain\n\nimport (\n\t\"context\"\n\t\"net/http\"\n)\n\n"
      "func Wrap(r *http.Request) {\n\tcontext.WithValue(r.Context(), 1, 2)\n}\n\n"
      "func Own() {\n\tWithValue(3)\n}\n");
  bind_every();
  expect_callers({
      {"chain.chain.chain", {"chain.chain.Handler.Build local"}},
      {"chain.chain.Handler.chain", {}},
      {"chain.value.WithValue", {"chain.wrap.Own unique"}},
  });
  // Nor does a row wait to bind it again by its bare name.
  EXPECT_EQ(repo_->db().fetchone("SELECT count(*) FROM pending_references WHERE target_name = 'WithValue'")->at(0).as_int(), 0);
}

// A Go type written with its package's name (`http.Handler`) is that package's: a
// namesake of another package of the repository is never its method, and one from outside
// binds nothing.
TEST_F(BindingStatedTypes, GoTypesOfAnotherPackage) {
  add("examples/main.go", "package main\n\ntype Handler struct{}\n\nfunc (h Handler) ServeHTTP(n int) {}\n");
  add("web/handler.go", "package web\n\ntype Handler struct{}\n\nfunc (h *Handler) ServeHTTP(n int) {}\n");
  add("mw/mw.go",
      "package mw\n\nimport (\n\t\"net/http\"\n\n\t\"example.com/m/web\"\n)\n\n"
      "type Wrapper struct {\n\tnext  http.Handler\n\tinner *web.Handler\n}\n\n"
      "func Wrap(next http.Handler) {\n\tnext.ServeHTTP(nil, nil)\n}\n\n"
      "func (w *Wrapper) Call() {\n\tw.next.ServeHTTP(nil, nil)\n\tw.inner.ServeHTTP(1)\n}\n\n"
      "func Made(h *web.Handler) {\n\th.ServeHTTP(2)\n}\n\n"
      "func Returned() http.Handler { return nil }\n\n"
      "func Use() {\n\tr := Returned()\n\tr.ServeHTTP(nil, nil)\n}\n");
  bind_every();
  expect_callers({
      {"examples.main.Handler.ServeHTTP", {}},
      {"web.handler.Handler.ServeHTTP", {"mw.mw.Made unique", "mw.mw.Wrapper.Call unique"}},
  });
}

TEST_F(BindingStatedTypes, CSharpPartialClassesAndNestedNamesakes) {
  add("src/Lib/Pool.cs",
      "namespace Lib {\n  public class Pool {\n    public int Get(int n) { return n; }\n  }\n"
      "  public class Cache {\n    public int Get(int n) { return n; }\n  }\n}\n");
  add("src/Lib/Owner.Fields.cs", "namespace Lib {\n  public partial class Owner {\n    private Pool _pool;\n  }\n}\n");
  add("src/Lib/Owner.cs",
      "namespace Lib {\n  public partial class Owner {\n    public int Get(int n) { return n; }\n"
      "    public int Take() { return _pool.Get(1); }\n  }\n}\n");
  add("src/N/Registry.cs",
      "namespace N {\n  public static class Registry {\n    public sealed class Adapter {\n"
      "      public void Dispose() {}\n    }\n  }\n"
      "  public class Use {\n    public void Run() {\n      var r = new N.Registry<string>();\n      r.Dispose();\n"
      "    }\n  }\n}\n");
  bind_every();
  expect_callers({
      {"src.Lib.Pool.Lib.Pool.Get", {"src.Lib.Owner.Lib.Owner.Take unique"}},
      {"src.Lib.Pool.Lib.Cache.Get", {}},
      {"src.Lib.Owner.Lib.Owner.Get", {}},
      // A nested class's member is reached only through the nested class.
      {"src.N.Registry.N.Registry.Adapter.Dispose", {}},
  });
}

// C# names its properties as its types: `Component.ExecuteCoreSync()` with no type named
// Component is a call on the property of the class (of another part of it), of its declared type.
TEST_F(BindingStatedTypes, CSharpAPropertyNamedAsATypeIsReadForItsDeclaredType) {
  add("src/Core/PipelineComponent.cs",
      "namespace Core {\n  internal abstract class PipelineComponent {\n"
      "    internal int ExecuteCoreSync(int n) { return n; }\n  }\n}\n");
  add("src/Core/Other.cs", "namespace Core {\n  internal class Other {\n    internal int ExecuteCoreSync(int n) { return n; }\n  }\n}\n");
  add("src/Core/Pipeline.cs",
      "namespace Core {\n  public partial class Pipeline {\n    internal PipelineComponent Component { get; }\n  }\n}\n");
  add("src/Core/Pipeline.Sync.cs",
      "namespace Core {\n  public partial class Pipeline {\n    public int Execute(int n) {\n"
      "      return Component.ExecuteCoreSync(n);\n    }\n"
      "    public void Log() {\n      Console.WriteLine(1);\n    }\n  }\n}\n");
  add("src/Core/Writer.cs", "namespace Core {\n  internal class Writer {\n    internal void WriteLine(int n) {}\n  }\n}\n");
  bind_every();
  expect_callers({
      {"src.Core.PipelineComponent.Core.PipelineComponent.ExecuteCoreSync", {"src.Core.Pipeline.Sync.Core.Pipeline.Execute unique"}},
      {"src.Core.Other.Core.Other.ExecuteCoreSync", {}},
      // A type from outside (the runtime's Console) is no property: nothing of the index is called.
      {"src.Core.Writer.Core.Writer.WriteLine", {}},
  });
}

// A runtime type's own method of the name outranks an extension method on that type: a
// value of an outside collection calling its own method's name and count reaches no extension.
TEST_F(BindingStatedTypes, CSharpExtensionOfARuntimeTypeBesideItsOwnMethod) {
  add("src/Lib/Transformers.cs",
      "namespace Lib {\n  public class Config {}\n  public static class ConfigListExtensions {\n"
      "    public static void Add<T>(this System.Collections.Generic.List<Config> list, int n) {}\n"
      "    public static void Shout(this System.Collections.Generic.List<Config> list, int n) {}\n  }\n}\n");
  add("src/Lib/Validator.cs",
      "namespace Lib {\n  public class Validator {\n    public void Check() {\n"
      "      var errors = new System.Collections.Generic.List<System.Exception>();\n"
      "      errors.Add(new System.Exception());\n"
      "      var configs = new System.Collections.Generic.List<Config>();\n"
      "      configs.Shout(1);\n    }\n  }\n}\n");
  bind_every();
  expect_callers({
      {"src.Lib.Transformers.Lib.ConfigListExtensions.Add", {}},
      {"src.Lib.Transformers.Lib.ConfigListExtensions.Shout", {"src.Lib.Validator.Lib.Validator.Check unique"}},
  });
}

TEST_F(BindingStatedTypes, JavaChainedConstructionsAndFactoryReturns) {
  add("src/main/java/com/example/pkg/Router.java",
      "package com.example.pkg;\n\npublic class Router {\n  public static Router create() { return new Router(); }\n"
      "  public Router layer(int n) { return this; }\n}\n");
  add("src/main/java/com/example/pkg/Layers.java",
      "package com.example.pkg;\n\npublic class Layers {\n  public void layer(int n) {}\n"
      "  void chained() { new Router().layer(1); }\n"
      "  void factory() { var r = Router.create(); r.layer(4); }\n"
      "  void direct() { Router.create().layer(5); }\n"
      "  void made(Factory f) { var r = f.make(); r.layer(6); }\n"
      "  void field() { var r = this.factory.make(); r.layer(7); }\n"
      "  void built() { var r = new Factory().make(); r.layer(8); new Factory().make().layer(9); }\n"
      "  private Factory factory;\n}\n");
  add("src/main/java/com/example/pkg/Factory.java",
      "package com.example.pkg;\n\npublic class Factory {\n  public Router make() { return new Router(); }\n"
      "  public Layers other() { return null; }\n}\n");
  bind_every();
  const std::string layers = "src.main.java.com.example.pkg.Layers.Layers";
  expect_callers({
      {"src.main.java.com.example.pkg.Router.Router.layer",
       {layers + ".built unique", layers + ".chained unique", layers + ".direct unique", layers + ".factory unique",
        layers + ".field unique", layers + ".made unique"}},
      {layers + ".layer", {}},
  });
}

TEST_F(BindingStatedTypes, PythonValueOfAReturnTypeFromOutsideBindsNoMethodOfTheRepository) {
  add("app/app.py", "class App:\n    def post(self, path):\n        return path\n");
  add("app/client.py",
      "from starlette.testclient import TestClient\n\n\n"
      "def get_app_client() -> TestClient:\n    return TestClient(None)\n\n\n"
      "def use():\n    client = get_app_client()\n    client.post(\"/\")\n");
  bind_every();
  for (const auto& caller : callers_of("app.app.App.post")) EXPECT_NE(caller.substr(caller.rfind(' ') + 1), "unique") << dump();
  EXPECT_EQ(callers_of("app.app.App.post"), Strings{}) << dump();
}

// A value of a stated type the repository does not declare (a parameter, a property of
// the class, a type written as the receiver) calls an extension as evidence only when its
// `this` parameter takes that type (the type itself, an interface the runtime's collection
// implements, a type parameter); its collection's own method of the name and count wins.
TEST_F(BindingStatedTypes, CSharpExtensionsOnOutsideTypesTakeOnlyTheirReceiver) {
  add("src/Lib/Helpers.cs",
      "using System;\nusing System.Collections.Generic;\nnamespace Lib {\n  public class Config {}\n"
      "  public static class Builder {\n    public static object Default(this Config config, Type type) => null;\n  }\n"
      "  public static class CollectionHelper {\n"
      "    public static IEnumerable<T> Concat<T>(this IReadOnlyCollection<T> first, IReadOnlyCollection<T> second) => first;\n"
      "    public static void Add(this List<Config> list, string name) {}\n"
      "    public static void Shout(this List<Config> list, int n) {}\n"
      "    public static IReadOnlyCollection<T> Checked<T>(this IReadOnlyCollection<T> items) => items;\n"
      "    public static T Self<T>(this T value) => value;\n  }\n}\n");
  add("src/Lib/Use.cs",
      "using System.Collections.Generic;\nusing System.Linq.Expressions;\nnamespace Lib {\n  public class Use {\n"
      "    public List<Config> Configs { get; } = new List<Config>();\n"
      "    public object MakeDefault() => Expression.Default(typeof(int));\n"
      "    public IEnumerable<int> Both(IEnumerable<int> xs) => xs.Concat(xs);\n"
      "    public void Put(List<Config> list) { list.Add(new Config()); Configs.Add(new Config()); }\n"
      "    public void Loud(List<Config> list) { list.Shout(1); list.Checked(); list.Self(); }\n  }\n}\n");
  bind_every();
  const std::string helpers = "src.Lib.Helpers.Lib.";
  const std::string use = "src.Lib.Use.Lib.Use.";
  expect_callers({
      {helpers + "Builder.Default", {use + "MakeDefault ambiguous"}},
      {helpers + "CollectionHelper.Concat", {use + "Both ambiguous"}},
      {helpers + "CollectionHelper.Add", {}},
      {helpers + "CollectionHelper.Shout", {use + "Loud unique"}},
      {helpers + "CollectionHelper.Checked", {use + "Loud unique"}},
      {helpers + "CollectionHelper.Self", {use + "Loud unique"}},
  });
}

// Among overloads of one type, the call binds those whose parameters (and type
// parameters) take its arguments; a bare call inside a class binds its bases' method
// before an interface's.
TEST_F(BindingStatedTypes, CSharpOverloadsByCountAndBareCallsThroughBases) {
  add("src/Lib/IProfileExpression.cs",
      "namespace Lib {\n  public interface IProfileExpression {\n    void CreateMap<S, D>();\n  }\n}\n");
  add("src/Lib/Mapper.cs",
      "namespace Lib {\n  public class Mapper {\n"
      "    public D Map<D>(object source) { return default; }\n"
      "    public D Map<S, D>(S source) { return default; }\n"
      "    public D Map<S, D>(S source, D destination) { return default; }\n"
      "    public object Map(object source, System.Type s, System.Type d, int depth = 0) { return null; }\n  }\n"
      "  public class Profile : IProfileExpression {\n    public void CreateMap<S, D>() {}\n  }\n}\n");
  add("src/Lib/Use.cs",
      "namespace Lib {\n  public class Use : Profile {\n    private Mapper _mapper;\n"
      "    public Use() { CreateMap<int, string>(); }\n"
      "    void One(object o) { _mapper.Map<int, string>(o); }\n"
      "    void Two(object o) { _mapper.Map<int, string>(o, null); }\n"
      "    void Three(object o) { _mapper.Map(o, null, null); }\n"
      "    void Four(object o) { _mapper.Map<string>(o); }\n"
      "    void Five(object o) { _mapper.Map(o); }\n  }\n}\n");
  bind_every();
  const std::string mapper = "src.Lib.Mapper.Lib.Mapper.Map";
  const std::string use = "src.Lib.Use.Lib.Use.";
  expect_callers({
      // Two overloads take one argument when no type argument is written: a guess among them.
      {mapper, {use + "Five ambiguous", use + "Four unique"}},
      {mapper + "#2", {use + "One unique"}},
      {mapper + "#3", {use + "Two unique"}},
      {mapper + "#4", {use + "Three unique"}},
      {"src.Lib.Mapper.Lib.Profile.CreateMap", {use + "Use unique"}},
      {"src.Lib.IProfileExpression.Lib.IProfileExpression.CreateMap", {}},
  });
}

// A `foreach` variable takes the element type of the typed collection, array or list it
// walks; a variable a pattern declares is no field of the class.
TEST_F(BindingStatedTypes, ForeachVariablesTakeTheElementTypeOfTheirCollection) {
  add("src/Lib/Maps.cs",
      "namespace Lib {\n  public class TypeMap {\n    public void Seal() {}\n  }\n"
      "  public class Other {\n    public void Seal() {}\n    public void Close() {}\n  }\n"
      "  public class Config {\n    private System.Collections.Generic.List<TypeMap> _maps;\n"
      "    public void SealAll() {\n      foreach (var m in _maps) m.Seal();\n    }\n"
      "    public void SealExtra(TypeMap[] extra) {\n      foreach (var e in extra) e.Seal();\n    }\n"
      "    public void Match(object o) {\n      if (o is Other other) other.Close();\n    }\n  }\n}\n");
  add("src/main/java/com/example/pkg/Sealer.java",
      "package com.example.pkg;\n\npublic class Sealer {\n"
      "  void all(java.util.List<Item> items) {\n    for (var item : items) item.seal();\n  }\n}\n");
  add("src/main/java/com/example/pkg/Item.java",
      "package com.example.pkg;\n\npublic class Item {\n  public void seal() {}\n}\n"
      "class Box {\n  public void seal() {}\n}\n");
  bind_every();
  expect_callers({
      {"src.Lib.Maps.Lib.TypeMap.Seal", {"src.Lib.Maps.Lib.Config.SealAll local", "src.Lib.Maps.Lib.Config.SealExtra local"}},
      {"src.Lib.Maps.Lib.Other.Seal", {}},
      {"src.main.java.com.example.pkg.Item.Item.seal", {"src.main.java.com.example.pkg.Sealer.Sealer.all unique"}},
      {"src.main.java.com.example.pkg.Item.Box.seal", {}},
  });
}

// One declaration that calls a method once on a value of no stated type and once on a
// typed one keeps the evidence, whichever comes first.
TEST_F(BindingStatedTypes, EvidenceOutranksAGuessOnOneEdge) {
  add("src/searcher.rs", "pub struct Searcher;\nimpl Searcher {\n    pub fn search(&self) {}\n}\n");
  add("src/worker.rs",
      "use crate::searcher::Searcher;\n"
      "fn both(s: &Searcher) {\n    lookup().search();\n    s.search();\n}\n");
  bind_every();
  expect_callers({{"src.searcher.Searcher.search", {"src.worker.both unique"}}});
}

// A field the class inherits from its base is read where the base declares it, also
// through a value of the class (`tb.tokeniser.m()`).
TEST_F(BindingStatedTypes, JavaFieldsInheritedFromABase) {
  add("src/main/java/org/p/TreeBuilder.java",
      "package org.p;\n\nabstract class TreeBuilder {\n  Tokeniser tokeniser;\n}\n");
  add("src/main/java/org/p/Tokeniser.java",
      "package org.p;\n\nclass Tokeniser {\n  void transition(int state) {}\n}\n");
  add("src/main/java/org/p/HtmlTreeBuilder.java",
      "package org.p;\n\nclass HtmlTreeBuilder extends TreeBuilder {\n  void transition(int state) {}\n"
      "  void reset() {\n    tokeniser.transition(1);\n  }\n}\n");
  add("src/main/java/org/p/State.java",
      "package org.p;\n\nclass State {\n  void process(HtmlTreeBuilder tb) {\n    tb.tokeniser.transition(2);\n  }\n}\n");
  bind_every();
  const std::string p = "src.main.java.org.p.";
  expect_callers({
      {p + "Tokeniser.Tokeniser.transition", {p + "HtmlTreeBuilder.HtmlTreeBuilder.reset unique", p + "State.State.process unique"}},
      {p + "HtmlTreeBuilder.HtmlTreeBuilder.transition", {}},
  });
}

// A C# property or field read (`typeMap.Types`) is no call of a namesake method; a static
// property's declared type and then a method's declared return type state a chain's
// receiver; a call qualified by a type's name binds that type's method, whatever generic
// twin of the name stands beside it.
TEST_F(BindingStatedTypes, CSharpPropertyReadsStaticChainsAndTypeQualifiedCalls) {
  add("src/Lib/TypeMap.cs",
      "namespace Lib {\n  public class TypePair {}\n  public class TypeMap {\n    public TypePair Types;\n  }\n"
      "  public class MemberMap {\n    public virtual TypePair Types() => null;\n  }\n}\n");
  add("src/Lib/Pool.cs",
      "namespace Lib {\n  public abstract class ContextPool {\n"
      "    public static ContextPool Shared { get; } = null;\n"
      "    public Context Get(System.Threading.CancellationToken token = default) => null;\n  }\n"
      "  public class Context {\n    internal Context Initialize<T>(bool isSynchronous) => this;\n  }\n"
      "  public class Hedging {\n    public void Initialize<T>(bool isSynchronous) {}\n  }\n}\n");
  add("src/Lib/Outcome.cs",
      "namespace Lib {\n  public static class Outcome {\n"
      "    public static Outcome<T> FromException<T>(System.Exception e) => default;\n"
      "    internal static Outcome<int> FromException(System.Exception e) => FromException<int>(e);\n  }\n}\n");
  add("src/Lib/Outcome.TResult.cs",
      "namespace Lib {\n  public readonly struct Outcome<TResult> {\n    public TResult Result { get; }\n  }\n}\n");
  add("src/Lib/Use.cs",
      "namespace Lib {\n  public class Use {\n"
      "    void Read(TypeMap typeMap) { Check(typeMap.Types, typeMap); }\n"
      "    void Check(TypePair pair, TypeMap map) {}\n"
      "    void Pooled(System.Threading.CancellationToken ct) {\n"
      "      var context = ContextPool.Shared.Get(ct).Initialize<int>(isSynchronous: true);\n    }\n"
      "    Outcome<bool> Failed(System.Exception e) { return Outcome.FromException<bool>(e); }\n  }\n}\n");
  bind_every();
  const std::string lib = "src.Lib.";
  expect_callers({
      {lib + "TypeMap.Lib.MemberMap.Types", {}},
      {lib + "Pool.Lib.ContextPool.Get", {lib + "Use.Lib.Use.Pooled unique"}},
      {lib + "Pool.Lib.Context.Initialize", {lib + "Use.Lib.Use.Pooled unique"}},
      {lib + "Pool.Lib.Hedging.Initialize", {}},
      {lib + "Outcome.Lib.Outcome.FromException", {lib + "Outcome.Lib.Outcome.FromException#2 local", lib + "Use.Lib.Use.Failed unique"}},
  });
}

// A bare call binds an own overload whose parameters take its arguments (a guess among
// several that do, never the caller itself), and never a field of its name; in a class
// whose base class is outside the repository it may be the base's method: a namesake of
// an unrelated class is a guess at most, and `base.m()` never reaches a derived class.
// An outside interface adds no method a bare call reaches.
TEST_F(BindingStatedTypes, BareCallsFitAnOverloadAndOutsideBasesGiveNoEvidence) {
  add("src/Lib/Included.cs",
      "namespace Lib {\n  public class Included {\n"
      "    public Included Chain(Included other, object configuration = null) => this;\n"
      "    public static object Chain(object customSource, object lambda) => null;\n"
      "    public object Chain(object lambda) => Chain(lambda, null, null);\n"
      "    object Chain(object lambda, Included included, object configuration) => null;\n  }\n}\n");
  add("src/Lib/Visitors.cs",
      "namespace Lib {\n  public class ReplaceVisitorBase : System.Linq.Expressions.ExpressionVisitor {\n"
      "    public virtual object Replace(object target) { return base.Visit(target); }\n  }\n"
      "  public class ReplaceVisitor : ReplaceVisitorBase {\n"
      "    public override object Visit(object node) => base.Visit(node);\n  }\n}\n");
  add("src/Lib/Rewriter.cs",
      "namespace Lib {\n  internal class Rewriter : System.Linq.Expressions.ExpressionVisitor {\n"
      "    protected object VisitMember(object node) { var target = Visit(node); return target; }\n  }\n"
      "  internal class Numbers : System.IDisposable {\n    public void Dispose() {}\n"
      "    public void Close() { Dispose(); }\n  }\n}\n");
  add("src/main/java/org/p/Load.java",
      "package org.p;\n\npublic class Load implements Iterable<String> {\n  private int attributes;\n"
      "  public int attributes() { return attributes; }\n"
      "  static int load(String file, String charset) { return load(file, charset, 0); }\n"
      "  static int load(String file, String charset, int parser) { return 1; }\n"
      "  static int load(java.nio.file.Path path, String charset, int parser) { return load(path.toString(), charset, parser); }\n"
      "  int size() { return attributes(); }\n"
      "  static void fail(String message) {}\n  static void fail(String message, Object... args) {}\n"
      "  static void check() { fail(\"no\"); }\n}\n");
  bind_every();
  const std::string lib = "src.Lib.";
  const std::string load = "src.main.java.org.p.Load.Load.";
  expect_callers({
      {lib + "Included.Lib.Included.Chain#4", {lib + "Included.Lib.Included.Chain#3 local"}},
      {lib + "Included.Lib.Included.Chain", {}},
      {lib + "Rewriter.Lib.Numbers.Dispose", {lib + "Rewriter.Lib.Numbers.Close local"}},
      {load + "attributes#2", {load + "size local"}},
      {load + "load#2", {load + "load ambiguous", load + "load#3 ambiguous"}},
      // A variable list is taken only where no overload has the arguments' count.
      {load + "fail", {load + "check local"}},
      {load + "fail#2", {}},
  });
  for (const auto& caller : callers_of(lib + "Visitors.Lib.ReplaceVisitor.Visit")) {
    EXPECT_EQ(caller.substr(caller.rfind(' ') + 1), "ambiguous") << caller << "\n" << dump();
    EXPECT_EQ(caller.find("ReplaceVisitorBase.Replace"), std::string::npos) << caller << "\n" << dump();
  }
}

// A field of an outside type (`Request *http.Request`) read two hops in: its field's
// method is outside too, never the package's namesake.
TEST_F(BindingStatedTypes, GoFieldsOfAnOutsideTypeBindNoNamesake) {
  add("gin/context.go",
      "package gin\n\nimport \"net/http\"\n\ntype Context struct {\n\tRequest *http.Request\n\tcache map[string]int\n}\n\n"
      "func (c *Context) Query(key string) string { return key }\n\n"
      "func (c *Context) initQueryCache() {\n\tc.cache = c.Request.URL.Query()\n}\n\n"
      "func Use(c *Context) {\n\tc.Request.URL.Query()\n}\n");
  bind_every();
  expect_callers({{"gin.context.Context.Query", {}}});
}

// Java and C# follow a chain of fields (`this.a.b.m()`, `a.b.m()`) type by type, as
// Rust and Go do: a namesake field of another class is no rival.
TEST_F(BindingStatedTypes, JavaAndCSharpFieldChains) {
  add("src/main/java/org/p/Engine.java",
      "package org.p;\n\nclass Engine {\n  Tree tree;\n  void run() { this.tree.root.insert(1); tree.root.insert(2); }\n}\n");
  add("src/main/java/org/p/Tree.java",
      "package org.p;\n\nclass Tree {\n  Node root;\n}\nclass Forest {\n  Leaf root;\n}\nclass Node {\n  void insert(int n) {}\n}\nclass Leaf {\n  void insert(int n) {}\n}\n");
  add("src/Lib/Engine.cs",
      "namespace Lib {\n  public class Engine {\n    private Tree _tree;\n"
      "    public void Run(Engine other) { this._tree.Root.Insert(1); other._tree.Root.Insert(2); }\n  }\n"
      "  public class Tree {\n    public Node Root { get; }\n  }\n"
      "  public class Forest {\n    public Leaf Root { get; }\n  }\n"
      "  public class Node {\n    public void Insert(int n) {}\n  }\n"
      "  public class Leaf {\n    public void Insert(int n) {}\n  }\n}\n");
  bind_every();
  expect_callers({
      {"src.main.java.org.p.Tree.Node.insert", {"src.main.java.org.p.Engine.Engine.run unique"}},
      {"src.main.java.org.p.Tree.Leaf.insert", {}},
      {"src.Lib.Engine.Lib.Node.Insert", {"src.Lib.Engine.Lib.Engine.Run local"}},
      {"src.Lib.Engine.Lib.Leaf.Insert", {}},
  });
}

// Go's `pkg.F()` through an import: the import path names a package of the repository
// (the root go.mod's module path and a directory) or one outside it, whose functions
// are none of the repository's namesakes.
TEST_F(BindingStatedTypes, GoCallsThroughAnImportBindThePackageItNames) {
  add("go.mod", "module example.com/m\n\ngo 1.21\n");
  add("gin.go", "package gin\n\nfunc New() int { return 0 }\n\nfunc Make() int { return 1 }\n");
  add("render/render.go", "package render\n\nfunc Make() int { return 2 }\n");
  add("binding/validator.go",
      "package binding\n\nimport (\n\t\"errors\"\n\n\t\"example.com/m/render\"\n"
      "\t\"github.com/go-playground/validator/v10\"\n\tyaml \"gopkg.in/yaml.v3\"\n)\n\n"
      "func lazyinit() {\n\terrors.New(\"x\")\n\tvalidator.New()\n\tyaml.Make()\n\trender.Make()\n}\n");
  // A module of its own in a folder: its nearest go.mod places its packages.
  add("tools/go.mod", "module example.com/tools\n");
  add("tools/util/util.go", "package util\n\nfunc Make() int { return 3 }\n");
  add("tools/cmd/run.go",
      "package main\n\nimport (\n\t\"example.com/m/render\"\n\t\"example.com/tools/util\"\n)\n\n"
      "func run() {\n\tutil.Make()\n\trender.Make()\n}\n");
  bind_every();
  expect_callers({
      {"gin.New", {}},
      {"gin.Make", {}},
      // The tools module imports the root module as a package from outside.
      {"render.render.Make", {"binding.validator.lazyinit import"}},
      {"tools.util.util.Make", {"tools.cmd.run.run import"}},
  });
}

}  // namespace
}  // namespace binding_test
