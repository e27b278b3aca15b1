// A small app with an endpoint of each framework family, for the tests that list endpoints:
// an Express app (its express package installed where the app's require finds it), a
// FastAPI router, a NestJS controller, a Spring controller, a Go handler by convention, and
// the files that hold no endpoint (a helper, a legacy handler, a test). Written into a git
// work tree and committed.
#pragma once

#include <filesystem>
#include <string>

#include "git_fixture.h"

namespace vantel_zorvane::test_support {

// The installed express package, copied under root/node_modules (ignored by git).
inline void install_express(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "node_modules");
  fs::copy(fs::path(VZ_SOURCE_DIR) / "node_modules" / "express", root / "node_modules" / "express",
           fs::copy_options::recursive);
  write_file(root / ".gitignore", "node_modules/\n");
}

inline void write_endpoint_app(const std::filesystem::path& root) {
  install_express(root);
  write_file(root / "package.json", R"({"name": "shop", "dependencies": {"express": "*"}})");
  write_file(root / "server/app.js",
             "const express = require('express');\n"
             "const app = express();\n"
             "function listOrders(req, res) {\n  res.json([]);\n}\n"
             "app.get('/orders', listOrders);\n"
             "module.exports = app;\n");
  write_file(root / "controllers/legacy.js", "function show(req) {\n  return req.params;\n}\nmodule.exports = { show };\n");
  write_file(root / "api/users.py",
             "from fastapi import APIRouter\n\nrouter = APIRouter()\n\n\n"
             "@router.get('/users/{user_id}')\ndef get_user(user_id: int):\n    return user_id\n");
  write_file(root / "api/helpers.py", "def parse(request: Request):\n    return request\n");
  write_file(root / "api/handler.go",
             "package api\n\nimport \"net/http\"\n\nfunc Handle(w http.ResponseWriter, r *http.Request) {}\n");
  write_file(root / "src/users.controller.ts",
             "import { Controller, Get } from '@nestjs/common';\n\n"
             "@Controller('users')\nexport class UsersController {\n  @Get(':id')\n  findOne(id: string) {\n    return id;\n  "
             "}\n}\n");
  write_file(root / "src/main/java/demo/UserController.java",
             "package demo;\n\nimport org.springframework.web.bind.annotation.*;\n\n"
             "@RestController\n@RequestMapping(\"/api/users\")\npublic class UserController {\n"
             "  @GetMapping(\"/{id}\")\n  public String get(@PathVariable String id) {\n    return id;\n  }\n}\n");
  write_file(root / "tests/test_users.py", "@app.get('/t')\ndef test_get():\n    pass\n");
  git(root, {"add", "-A"});
  git(root, {"commit", "-qm", "app"});
}

}  // namespace vantel_zorvane::test_support
