// Lists the calls of a Go tree as go/types resolves them, one a line, tab-separated:
//
//	call_file  call_line  name  kind  declaring_type  declaring_file  declaring_line
//
// kind is "method" for a method call x.m(...) and "function" for any other call of a
// declared function. The declaring type is the named type whose method set holds the
// method the compiler selects (an interface's own method, a promoted method's embedded
// type); the declaring file is relative to the root, or "-" for a function declared
// outside it. Paths are relative to the root given as the only argument.
//
// Only the standard library: the tree's own packages are type-checked from source, the
// standard library read from its export data, and an import from outside the tree left
// unresolved (the errors it leaves are dropped; what resolves is kept). Test files are
// checked with their package; a file's build constraints are those of this platform.
package main

import (
	"bufio"
	"fmt"
	"go/ast"
	"go/build"
	"go/importer"
	"go/parser"
	"go/token"
	"go/types"
	"os"
	"path/filepath"
	"sort"
	"strings"
)

type tree struct {
	root    string
	module  string
	fset    *token.FileSet
	std     types.Importer
	checked map[string]*types.Package
	busy    map[string]bool
	out     *bufio.Writer
}

// The module path go.mod names, else the path under a GOPATH-style src folder.
func modulePath(root string) string {
	if data, err := os.ReadFile(filepath.Join(root, "go.mod")); err == nil {
		for _, line := range strings.Split(string(data), "\n") {
			line = strings.TrimSpace(line)
			if strings.HasPrefix(line, "module ") {
				return strings.Trim(strings.TrimSpace(strings.TrimPrefix(line, "module ")), "\"")
			}
		}
	}
	if at := strings.Index(root, "/src/"); at >= 0 {
		return root[at+len("/src/"):]
	}
	return filepath.Base(root)
}

// The directory of the tree an import path names, or "" for one outside it.
func (t *tree) dirOf(path string) string {
	if path == t.module {
		return t.root
	}
	if strings.HasPrefix(path, t.module+"/") {
		return filepath.Join(t.root, filepath.FromSlash(strings.TrimPrefix(path, t.module+"/")))
	}
	return ""
}

type treeImporter struct{ t *tree }

func (i treeImporter) Import(path string) (*types.Package, error) {
	if dir := i.t.dirOf(path); dir != "" {
		if pkg := i.t.check(dir, path); pkg != nil {
			return pkg, nil
		}
		return nil, fmt.Errorf("no package in %s", dir)
	}
	return i.t.std.Import(path)
}

// The files of dir by package name, test files only when asked.
func (t *tree) parse(dir string, tests bool) map[string][]*ast.File {
	entries, err := os.ReadDir(dir)
	if err != nil {
		return nil
	}
	byName := map[string][]*ast.File{}
	for _, entry := range entries {
		name := entry.Name()
		if entry.IsDir() || !strings.HasSuffix(name, ".go") || strings.HasSuffix(name, "_test.go") != tests {
			continue
		}
		// The files a build of this platform and release takes (build constraints, file names).
		if match, err := build.Default.MatchFile(dir, name); err != nil || !match {
			continue
		}
		file, err := parser.ParseFile(t.fset, filepath.Join(dir, name), nil, parser.SkipObjectResolution)
		if err != nil || file == nil {
			continue
		}
		byName[file.Name.Name] = append(byName[file.Name.Name], file)
	}
	return byName
}

func (t *tree) config() *types.Config {
	return &types.Config{Importer: treeImporter{t}, Error: func(error) {}, FakeImportC: true}
}

// Type-checks the non-test package of dir once (the one named like the folder, else the
// first by name) and lists its calls.
func (t *tree) check(dir, path string) *types.Package {
	if pkg, ok := t.checked[dir]; ok {
		return pkg
	}
	if t.busy[dir] {
		return nil // an import cycle
	}
	t.busy[dir] = true
	defer delete(t.busy, dir)
	byName := t.parse(dir, false)
	var names []string
	for name := range byName {
		names = append(names, name)
	}
	sort.Strings(names)
	var pkg *types.Package
	for _, name := range names {
		if name == "main" && len(names) > 1 {
			continue
		}
		info := newInfo()
		checked, _ := t.config().Check(path, t.fset, byName[name], info)
		if pkg == nil {
			pkg = checked
		}
		t.list(byName[name], info)
	}
	t.checked[dir] = pkg
	return pkg
}

func newInfo() *types.Info {
	return &types.Info{Uses: map[*ast.Ident]types.Object{}, Selections: map[*ast.SelectorExpr]*types.Selection{}}
}

func (t *tree) relative(pos token.Pos) (string, int) {
	position := t.fset.Position(pos)
	rel, err := filepath.Rel(t.root, position.Filename)
	if err != nil || strings.HasPrefix(rel, "..") || position.Filename == "" {
		return "-", 0
	}
	return filepath.ToSlash(rel), position.Line
}

func unparen(expr ast.Expr) ast.Expr {
	for {
		paren, ok := expr.(*ast.ParenExpr)
		if !ok {
			return expr
		}
		expr = paren.X
	}
}

// The named type a method's receiver is, pointer stripped.
func receiverType(fn *types.Func) string {
	sig, ok := fn.Type().(*types.Signature)
	if !ok || sig.Recv() == nil {
		return ""
	}
	recv := sig.Recv().Type()
	if ptr, ok := recv.(*types.Pointer); ok {
		recv = ptr.Elem()
	}
	if named, ok := recv.(*types.Named); ok {
		return named.Obj().Name()
	}
	return ""
}

func (t *tree) list(files []*ast.File, info *types.Info) {
	for _, file := range files {
		ast.Inspect(file, func(node ast.Node) bool {
			call, ok := node.(*ast.CallExpr)
			if !ok {
				return true
			}
			fun := unparen(call.Fun)
			if index, ok := fun.(*ast.IndexExpr); ok {
				fun = index.X
			}
			if index, ok := fun.(*ast.IndexListExpr); ok {
				fun = index.X
			}
			var fn *types.Func
			kind := "function"
			switch f := fun.(type) {
			case *ast.Ident:
				fn, _ = info.Uses[f].(*types.Func)
			case *ast.SelectorExpr:
				if selection, ok := info.Selections[f]; ok {
					if selection.Kind() == types.MethodVal {
						fn, _ = selection.Obj().(*types.Func)
						kind = "method"
					}
				} else {
					fn, _ = info.Uses[f.Sel].(*types.Func)
				}
			}
			if fn == nil {
				return true
			}
			callFile, callLine := t.relative(call.Pos())
			declFile, declLine := t.relative(fn.Pos())
			owner := receiverType(fn)
			if owner == "" {
				owner = "-"
			}
			fmt.Fprintf(t.out, "%s\t%d\t%s\t%s\t%s\t%s\t%d\n", callFile, callLine, fn.Name(), kind, owner, declFile, declLine)
			return true
		})
	}
}

// Test files with their package (and an external test package on its own).
func (t *tree) checkTests(dir, path string) {
	byName := t.parse(dir, true)
	if len(byName) == 0 {
		return
	}
	own := t.parse(dir, false)
	var names []string
	for name := range byName {
		names = append(names, name)
	}
	sort.Strings(names)
	for _, name := range names {
		files := byName[name]
		var listed []*ast.File
		listed = append(listed, files...)
		if !strings.HasSuffix(name, "_test") {
			files = append(append([]*ast.File{}, own[name]...), files...)
		}
		info := newInfo()
		t.config().Check(path, t.fset, files, info)
		t.list(listed, info)
	}
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: go_method_calls ROOT")
		os.Exit(2)
	}
	root, err := filepath.Abs(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	t := &tree{root: root, module: modulePath(root), fset: token.NewFileSet(), std: importer.Default(),
		checked: map[string]*types.Package{}, busy: map[string]bool{}, out: out}
	var dirs []string
	filepath.WalkDir(root, func(path string, entry os.DirEntry, err error) error {
		if err != nil {
			return nil
		}
		name := entry.Name()
		if entry.IsDir() && path != root && (strings.HasPrefix(name, ".") || name == "testdata" || name == "vendor") {
			return filepath.SkipDir
		}
		if entry.IsDir() {
			dirs = append(dirs, path)
		}
		return nil
	})
	sort.Strings(dirs)
	for _, dir := range dirs {
		rel, _ := filepath.Rel(root, dir)
		path := t.module
		if rel != "." {
			path += "/" + filepath.ToSlash(rel)
		}
		t.check(dir, path)
		t.checkTests(dir, path)
	}
}
