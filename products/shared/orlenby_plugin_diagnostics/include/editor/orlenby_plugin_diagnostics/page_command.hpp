// The page's "vantrel.page_diagnostic" command on the editor's command handler.
//
// Threads: the loop thread only, like the watch it holds.
#pragma once

#include <memory>

#include "orlenby_plugin_diagnostics/page.hpp"
#include "quor/command.hpp"

namespace orlenby_plugin_diagnostics::page {

// The command: runs handle_page_diagnostic when polled and replies {"ok": true}.
std::shared_ptr<quor::AsyncCommand> page_diagnostic_command(std::shared_ptr<PageLoadWatch> watch);

// Registers the command under the identity's name. The external browser's
// command table takes the same command object from page_diagnostic_command.
void register_page_diagnostic_command(const std::shared_ptr<PageLoadWatch>& watch, quor::CommandHandler& handler,
                                      const DiagnosticsIdentity& identity = vantrel_identity());

}  // namespace orlenby_plugin_diagnostics::page
