// The setup report: one line per MCP and rules record, then the counts.
#include "vantel_zorvane/setup/agent_setup.h"

namespace vantel_zorvane::setup {
namespace {

// Falls back to the key itself, so a record for an agent that is not configured still prints under
// the name the caller gave.
std::string report_display_name(const std::string& agent_key) {
  const AgentConfig* config = get_agent_config(agent_key);
  return config != nullptr ? config->name : agent_key;
}

// Failure is tested first, so a failed record shows [x] whatever its skipped flag says.
const char* report_mark(bool success, bool skipped) {
  if (!success) return "  [x] ";
  return skipped ? "  [-] " : "  [ok] ";
}

struct ReportCounts {
  int done = 0;
  int skipped = 0;
  int failed = 0;
};

// Serves both record types, which need only `success` and `skipped`. A successful record counts as
// either done or skipped, so one written, one skipped and one failed record give 1, 1 and 1.
template <class Record>
ReportCounts report_count(const std::vector<Record>& records) {
  ReportCounts counts;
  for (const auto& record : records) {
    if (record.success && !record.skipped) ++counts.done;
    if (record.skipped) ++counts.skipped;
    if (!record.success) ++counts.failed;
  }
  return counts;
}

}  // namespace

void print_setup_results(const std::vector<SetupResult>& mcp_results,
                         const std::optional<std::vector<InstructionResult>>& instruction_results, std::ostream& out) {
  out << "\n=== MCP Configuration ===\n";
  for (const auto& record : mcp_results) {
    out << report_mark(record.success, record.skipped) << report_display_name(record.agent_key) << ": "
        << record.message << "\n";
    // A note is printed only under a success; for a failed record the message alone has to explain
    // what went wrong.
    if (record.success && record.note && !record.note->empty()) out << "      " << *record.note << "\n";
  }
  // An absent list and an empty one are treated alike: both the section and its summary lines are
  // left out.
  const bool with_instructions = instruction_results && !instruction_results->empty();
  if (with_instructions) {
    out << "\n=== Instruction Files ===\n";
    for (const auto& record : *instruction_results) {
      out << report_mark(record.success, record.skipped) << report_display_name(record.agent_key) << ": "
          << record.message << "\n";
      if (record.success && record.note && !record.note->empty()) out << "      " << *record.note << "\n";
    }
  }
  out << "\n=== Summary ===\n";
  const ReportCounts mcp = report_count(mcp_results);
  // A count of zero prints no line, so a run without records shows the headings alone.
  if (mcp.done > 0) out << "  MCP: Configured " << mcp.done << " agent(s)\n";
  if (mcp.skipped > 0) out << "  MCP: Skipped " << mcp.skipped << " agent(s) (already configured)\n";
  if (mcp.failed > 0) out << "  MCP: Failed " << mcp.failed << " agent(s)\n";
  if (with_instructions) {
    const ReportCounts rules = report_count(*instruction_results);
    if (rules.done > 0) out << "  Instructions: Updated " << rules.done << " file(s)\n";
    if (rules.skipped > 0) out << "  Instructions: Skipped " << rules.skipped << " file(s) (already present)\n";
    if (rules.failed > 0) out << "  Instructions: Failed " << rules.failed << " file(s)\n";
  }
  // Flushed so that the whole report is out before the caller goes on.
  out << std::flush;
}

}  // namespace vantel_zorvane::setup
