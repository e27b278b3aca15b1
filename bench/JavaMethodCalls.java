// Lists the method invocations of a Java tree as javac attributes them, one a line,
// tab-separated:
//
//   call_file  call_line  name  kind  declaring_type  declaring_file  declaring_line
//
// kind is "member" for x.m(...) and "bare" for m(...); the declaring type is the simple
// name of the class or interface whose member the compiler resolves the invocation to;
// the declaring file is relative to the root, or "-" for a method declared outside it
// (its line then 0). The declaring line is that of the method's return type, else of its
// declaration. this(...) and super(...) are constructors' and left out.
//
// Every .java file under the root is one compilation, its source roots read off the
// package lines; a source root named like a module of the running JDK (java.base) patches
// that module. A class from outside the tree stays unresolved: the errors it leaves are
// dropped, and what resolves is kept.
import com.sun.source.tree.CompilationUnitTree;
import com.sun.source.tree.IdentifierTree;
import com.sun.source.tree.MethodInvocationTree;
import com.sun.source.tree.MethodTree;
import com.sun.source.tree.Tree;
import com.sun.source.util.JavacTask;
import com.sun.source.util.SourcePositions;
import com.sun.source.util.TreePath;
import com.sun.source.util.TreePathScanner;
import com.sun.source.util.Trees;
import java.io.IOException;
import java.io.PrintWriter;
import java.io.BufferedWriter;
import java.io.OutputStreamWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import javax.lang.model.element.Element;
import javax.lang.model.element.ElementKind;
import javax.lang.model.element.ExecutableElement;
import javax.tools.JavaCompiler;
import javax.tools.JavaFileObject;
import javax.tools.StandardJavaFileManager;
import javax.tools.ToolProvider;

public class JavaMethodCalls {
  private static final Pattern PACKAGE = Pattern.compile("^\\s*package\\s+([\\w.]+)\\s*;", Pattern.MULTILINE);

  public static void main(String[] args) throws IOException {
    if (args.length != 1) {
      System.err.println("usage: java JavaMethodCalls.java ROOT");
      System.exit(2);
    }
    final Path root = Path.of(args[0]).toAbsolutePath().normalize();
    final List<Path> files = new ArrayList<>();
    try (Stream<Path> walk = Files.walk(root)) {
      walk.filter(p -> p.toString().endsWith(".java") && Files.isRegularFile(p)).sorted().forEach(files::add);
    }
    final TreeSet<String> sourceRoots = new TreeSet<>();
    for (Path file : files) {
      final Path parent = file.getParent();
      String text;
      try {
        text = Files.readString(file, StandardCharsets.UTF_8);
      } catch (IOException e) {
        continue;
      }
      final Matcher m = PACKAGE.matcher(text);
      Path sourceRoot = parent;
      if (m.find()) {
        final String[] parts = m.group(1).split("\\.");
        Path at = parent;
        boolean matches = true;
        for (int i = parts.length - 1; i >= 0 && matches; --i) {
          if (at == null || at.getFileName() == null || !at.getFileName().toString().equals(parts[i])) {
            matches = false;
          } else {
            at = at.getParent();
          }
        }
        if (matches && at != null) sourceRoot = at;
      }
      sourceRoots.add(sourceRoot.toString());
    }
    final List<String> options = new ArrayList<>(List.of("-proc:none", "-implicit:none", "-encoding", "UTF-8",
                                                         "-XDshould-stop.ifError=FLOW", "-Xmaxerrs", "1"));
    final List<String> plain = new ArrayList<>();
    for (String sourceRoot : sourceRoots) {
      final String name = Path.of(sourceRoot).getFileName() == null ? "" : Path.of(sourceRoot).getFileName().toString();
      if (ModuleLayer.boot().findModule(name).isPresent()) {
        options.add("--patch-module");
        options.add(name + "=" + sourceRoot);
      } else {
        plain.add(sourceRoot);
      }
    }
    if (!plain.isEmpty()) {
      options.add("-sourcepath");
      options.add(String.join(java.io.File.pathSeparator, plain));
    }
    final JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
    final StandardJavaFileManager manager = compiler.getStandardFileManager(d -> {}, null, StandardCharsets.UTF_8);
    final Iterable<? extends JavaFileObject> units = manager.getJavaFileObjectsFromPaths(files);
    final JavacTask task = (JavacTask) compiler.getTask(null, manager, d -> {}, options, null, units);
    final Iterable<? extends CompilationUnitTree> parsed = task.parse();
    task.analyze();
    final Trees trees = Trees.instance(task);
    final SourcePositions positions = trees.getSourcePositions();
    final PrintWriter out =
        new PrintWriter(new BufferedWriter(new OutputStreamWriter(System.out, StandardCharsets.UTF_8)));
    for (CompilationUnitTree unit : parsed) {
      final String callFile = relative(root, unit);
      new TreePathScanner<Void, Void>() {
        @Override
        public Void visitMethodInvocation(MethodInvocationTree node, Void unused) {
          final Tree select = node.getMethodSelect();
          final boolean bare = select instanceof IdentifierTree;
          final String written = bare ? ((IdentifierTree) select).getName().toString() : "";
          final Element element = trees.getElement(getCurrentPath());
          if (!written.equals("this") && !written.equals("super") && element instanceof ExecutableElement
              && element.getKind() == ElementKind.METHOD) {
            final long line = unit.getLineMap().getLineNumber(positions.getStartPosition(unit, node));
            String declFile = "-";
            long declLine = 0;
            final TreePath declared = trees.getPath(element);
            if (declared != null && declared.getLeaf() instanceof MethodTree) {
              final CompilationUnitTree declUnit = declared.getCompilationUnit();
              final MethodTree method = (MethodTree) declared.getLeaf();
              final Tree at = method.getReturnType() != null ? method.getReturnType() : method;
              final long start = positions.getStartPosition(declUnit, at);
              final String file = relative(root, declUnit);
              if (start >= 0 && file != null) {
                declFile = file;
                declLine = declUnit.getLineMap().getLineNumber(start);
              }
            }
            final Element owner = element.getEnclosingElement();
            out.printf("%s\t%d\t%s\t%s\t%s\t%s\t%d%n", callFile, line, element.getSimpleName(), bare ? "bare" : "member",
                       owner == null ? "-" : owner.getSimpleName(), declFile, declLine);
          }
          return super.visitMethodInvocation(node, unused);
        }
      }.scan(unit, null);
    }
    out.flush();
  }

  private static String relative(Path root, CompilationUnitTree unit) {
    final Path file = Path.of(unit.getSourceFile().toUri()).toAbsolutePath().normalize();
    if (!file.startsWith(root)) return null;
    return root.relativize(file).toString().replace(java.io.File.separatorChar, '/');
  }
}
