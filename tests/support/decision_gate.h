// Decision clients of the wiki on the tests' HTTP server as their decisions endpoint (POST
// /decide), with model "judge" and one retry a call: one that gates the ask, and the settings
// of one that checks citations (the switch and the consent to send source lines on).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "support/http_server.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/decision/decision_config.h"

namespace vantel_zorvane::test_support {

inline std::shared_ptr<decision::DecisionClient> wiki_ask_gate_client(const TestHttpServer& server,
                                                                      const std::string& api_key,
                                                                      decision::ClientSeams seams = {}) {
  decision::DecisionConfig config;
  config.enabled = true;
  config.endpoint_url = server.url("/decide");
  config.model = "judge";
  config.api_key = api_key;
  config.wiki_ask_gate = true;
  config.max_retries_per_call = 1;
  return std::make_shared<decision::DecisionClient>(std::move(config), nullptr, std::move(seams));
}

inline decision::DecisionConfig citation_check_settings(const TestHttpServer& server, const std::string& api_key) {
  decision::DecisionConfig config;
  config.enabled = true;
  config.endpoint_url = server.url("/decide");
  config.model = "judge";
  config.api_key = api_key;
  config.wiki_check_citations = true;
  config.allow_source_upload = true;
  config.max_retries_per_call = 1;
  return config;
}

}  // namespace vantel_zorvane::test_support
