/*
 * Holds the endpoint patterns to the spans Python's re module finds. One test writes the pattern
 * sources and the subject list to a JSON file, has a python3 child search each pair, and then
 * repeats the same searches with utils::Regex. Both sides loop over patterns outside and subjects
 * inside, so a single running index pairs their results. Python compiles the raw source, while C++
 * compiles what python_pattern makes of it, so the rewriting is under test along with the engine.
 */
#include "vantel_zorvane/structure/endpoint_patterns.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::structure {
namespace {

// Signatures of every kind the rules read, and the corners of white space, word
// characters and quotes where two engines could part.
const std::vector<std::string> PATTERN_SUBJECTS = {
    "@bp.route('/x', methods=['POST', 'GET']) def x():",
    "@app.websocket('/ws') async def ws():",
    "@router.api_route(path='/x', methods=('put',)) def x():",
    "@router.get('/{id}', methods=['put']) def x():",
    "@app.get(PATH) def x():",
    "@app.get(f'/x/{y}') def x():",
    "@app.get('') def x():",
    "@app.get(\"it's\") def x():",
    "@app.get( path = `/b`) def x():",
    "@app.post('/a\") def x():",
    "@app.GET('/a') def x():",
    "@api.v1.router.delete('/d') @app.get('/e')",
    "@app.get(\u00a0'/nbsp')",
    "@app.get(\u2003'/em')",
    "@app.get(\x1c'/fs')",
    "@app.get(\u180e'/mvs')",
    "@app.get(\u0085'/nel')",
    "@app.get(\u3000path\u3000=\u3000'/ideo')",
    "@appé.get('/é')",
    "@ß.get('/ß')",
    "@a\u0301.get('/combining')",
    "@a\u0663.get('/arabic-digit')",
    "@a\u00bd.get('/half')",
    "@a\u2167.get('/roman')",
    "@a\u203f.get('/undertie')",
    "@Get(':id') findOne(id: string)",
    "@All() any()",
    "@Post(`/p`) make()",
    "@Get (':id') f()",
    "@Controller('users') export class UsersController",
    "@Controller({ path: 'users' }) export class UsersController",
    "@Controlleré('x')",
    "@ControllerFactory() class C",
    "@RestController @RequestMapping(\"/api/users\") public class UserController",
    "@RequestMapping(path = \"/x\", method = RequestMethod.GET) public String x()",
    "@GetMapping public String a()",
    "@PostMapping(value = \"/v\") def v()",
    "@GetMappings(\"/x\") public String a()",
    "[HttpGet(\"{id}\")] public IActionResult Get(int id)",
    "[HttpGet(Name = \"x\")] public IActionResult Get()",
    "[HttpDelete] public void D()",
    "[Route(\"r\")] public void R()",
    "[ApiController] [Route(\"api/[controller]\")] public class C : ControllerBase",
    "[ApiController, Route(\"api/x\")] public class C",
    "[HttpGetter] public void G()",
    "function (fastify, opts, done)",
    "const p: FastifyPluginAsync = async (app) =>",
    "(request: FastifyRequest, reply: FastifyReply)",
    "check(request: FastifyRequest)",
    "(Fastify) (fastifyApp) (\u2028fastify)",
    "(req, res)",
    "function list(req: express.Request, res, next)",
    "(request, response)",
    "(a: Request, b: Response)",
    "(a\u00a0:\u00a0express.Request, b : express.Response)",
    "(requests, res)",
    "const router = express.Router()",
    "const app = express()",
    "const app =express() const r = Router() const s = MyRouter()",
    "mount(r: Router) mount(app: express.Application) mount(x, r: Router)",
    "class UsersController extends BaseController",
    "public class HomeController : Controller",
    "class Api(web.Controller):",
    "class A extends ControllerFactory",
    "class B<T extends Controllerish> implements X<ControllerBase>",
    "",
};

TEST(EndpointPatterns, EachPatternFindsWhatPythonsReFinds) {
  test_support::TempDir dir;
  // Subjects have to be valid UTF-8, because dump() throws on other bytes. Control characters such
  // as U+001C are fine, since JSON escapes them.
  nlohmann::json input = {{"patterns", nlohmann::json::array()}, {"subjects", PATTERN_SUBJECTS}};
  for (const auto& [name, source] : detail::endpoint_pattern_sources()) input["patterns"].push_back(source);
  const auto input_path = dir.path() / "input.json";
  // The stream is a temporary that closes at the end of this statement, so the text is flushed
  // before the child opens the file.
  std::ofstream(input_path) << input.dump();

  // Prints one flat array. A subject without a match gives null; a match gives one entry for the
  // whole match and one for each group, null where the group took no part. An empty but matched
  // group keeps its span, such as [5, 5], and so stays distinct from an absent one.
  const std::string script =
      "import json, re, sys\n"
      "data = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "out = []\n"
      "for p in data['patterns']:\n"
      "    r = re.compile(p)\n"
      "    for s in data['subjects']:\n"
      "        m = r.search(s)\n"
      "        out.append(None if m is None else [list(m.span(i)) if m.span(i) != (-1, -1) else None\n"
      "                                           for i in range(r.groups + 1)])\n"
      "print(json.dumps(out))\n";
  const auto python = utils::run_process({"python3", "-c", script, input_path.string()});
  // Stops the test here on failure, since there would be no usable output to parse; the message
  // carries the child's traceback.
  ASSERT_EQ(python.exit_code, 0) << python.stderr_bytes;
  const auto expected = nlohmann::json::parse(python.stdout_bytes);

  // Position in the flat array: pattern number times subject count plus subject number, both from
  // zero. It has to advance on every pair, matched or not.
  std::size_t index = 0;
  for (const auto& [name, source] : detail::endpoint_pattern_sources()) {
    const utils::Regex pattern(detail::python_pattern(source));
    for (const auto& subject : PATTERN_SUBJECTS) {
      nlohmann::json got = nullptr;
      if (const auto found = pattern.search(subject)) {
        got = nlohmann::json::array();
        for (std::size_t group = 0; group <= pattern.group_count(); ++group) {
          // Python counts code points, not bytes. In "@appé.get('/é')" the dot is at code point 5
          // but at byte 6, because é takes two bytes, so byte offsets would disagree from there
          // on.
          const auto span = found->code_point_span(group);
          got.push_back(span ? nlohmann::json::array({span->start, span->end}) : nlohmann::json(nullptr));
        }
      }
      EXPECT_EQ(got, expected.at(index)) << name << " on " << subject;
      ++index;
    }
  }
  // Catches surplus results from Python; too few would already have made at() throw in the loop.
  EXPECT_EQ(index, expected.size());
}

}  // namespace
}  // namespace vantel_zorvane::structure
