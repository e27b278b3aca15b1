// The generated block that lists the settings: one row per key of the settings schema, with
// its type, default, allowed values, scope, restart target and description, as the `config`
// tool and the configuration files know them.
//
// Each function reads the sections it is given at the moment of the call and returns text
// without a final line feed; nothing is written. Any thread.
#pragma once

#include <string>
#include <vector>

#include "vantel_zorvane/config/schema.h"

namespace vantel_zorvane::setup {

// The block "settings-table" of docs/settings.md: the Key / Type / Default / Values / Scope /
// Restarts / What it does table, the keys in schema order, each named "<section>.<key>".
std::string settings_table_block(const std::vector<config::Section>& sections = config::SECTIONS());

// The cells of a settings row. The Default cell: the default as JSON writes it, as a code span
// ("unset" for a key whose default is null).
std::string setting_default_cell(const config::Key& key);
// The Values cell: the choices as code spans joined by ", ", else the bounds ("0 to 100",
// "at least 1", "at most 5"; a number key's bounds as its default is written, "0.0 to 1024.0"),
// else empty.
std::string setting_values_cell(const config::Key& key);

}  // namespace vantel_zorvane::setup
