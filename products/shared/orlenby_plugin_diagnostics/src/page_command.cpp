/*
 * Makes a watch's handle_page_diagnostic() callable from the page as an async command.
 * Registration wraps the shared watch in a command object, and each call passes the page's
 * arguments on and returns the JSON reply.
 */
#include "orlenby_plugin_diagnostics/page_command.hpp"

#include <nlohmann/json.hpp>

namespace orlenby_plugin_diagnostics::page {
namespace {

namespace async = foundation::async;

class PageDiagnosticCommand final : public quor::AsyncCommand {
 public:
  explicit PageDiagnosticCommand(std::shared_ptr<PageLoadWatch> watch) : watch_(std::move(watch)) {}

  async::Future<quor::CommandResult> call(quor::CommandInvocation invocation) override {
    // The future holds its own reference to the watch, so it may outlive the command. It is ready
    // at the first poll and never waits.
    return async::poll_fn(
        [watch = watch_, args = std::move(invocation.args)](async::Context&) -> async::Poll<quor::CommandResult> {
          // Missing arguments become JSON null, which matches no event and still gets the usual
          // reply.
          const nlohmann::json reply = watch->handle_page_diagnostic(args ? *args : nlohmann::json());
          return quor::CommandResult(reply);
        });
  }

 private:
  std::shared_ptr<PageLoadWatch> watch_;
};

}  // namespace

std::shared_ptr<quor::AsyncCommand> page_diagnostic_command(std::shared_ptr<PageLoadWatch> watch) {
  return std::make_shared<PageDiagnosticCommand>(std::move(watch));
}

void register_page_diagnostic_command(const std::shared_ptr<PageLoadWatch>& watch, quor::CommandHandler& handler,
                                      const DiagnosticsIdentity& identity) {
  handler.register_command(identity.page_diagnostic_command, page_diagnostic_command(watch));
}

}  // namespace orlenby_plugin_diagnostics::page
