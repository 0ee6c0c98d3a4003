#pragma once
// Credentials printed by a command (a profile's credential_process).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zel-sdk-v2/zel/credentials.h"

namespace zel::credentials::processcreds {

using kestrix::ContextPtr;
using kestrix::Error;

// Standard output beyond this is refused.
inline constexpr std::size_t kMaxOutputBytes = 1 << 20;

struct Options {
  // 60 s by default; negative: no limit; zero: already expired.
  std::chrono::nanoseconds Timeout{std::chrono::seconds(60)};
  std::optional<std::vector<zel::CredentialSource>> CredentialSources;
};
using OptionFunc = std::function<void(Options&)>;

class ProviderError : public kestrix::ErrorBase {
 public:
  explicit ProviderError(Error e) : Err(std::move(e)) {}
  std::string Message() const override { return "process provider error: " + Err.Message(); }
  Error Unwrap() const override { return Err; }
  Error Err;
};

// A prepared command: the program and its arguments (argv[0] first).
struct Command {
  std::vector<std::string> Argv;
};

class NewCommandBuilder {
 public:
  virtual ~NewCommandBuilder() = default;
  virtual kestrix::Result<Command> NewCommand(const ContextPtr& ctx) = 0;
};

// Runs the command line directly when it holds no shell syntax (split at
// blanks), else through "sh -c".
class DefaultNewCommandBuilder : public NewCommandBuilder {
 public:
  std::vector<std::string> Args;
  kestrix::Result<Command> NewCommand(const ContextPtr& ctx) override;
};

class Provider : public zel::CredentialsProvider, public zel::CredentialProviderSource {
 public:
  Provider(std::shared_ptr<NewCommandBuilder> b, Options o) : builder_(std::move(b)), options_(std::move(o)) {}
  kestrix::Result<zel::Credentials> Retrieve(const ContextPtr& ctx) override;
  std::vector<zel::CredentialSource> ProviderSources() const override;
  const Options& options() const { return options_; }

 private:
  kestrix::Result<std::string> executeCredentialProcess(const ContextPtr& ctx);
  std::shared_ptr<NewCommandBuilder> builder_;
  Options options_;
};

std::shared_ptr<Provider> NewProvider(const std::string& command, const std::vector<OptionFunc>& opts = {});
std::shared_ptr<Provider> NewProviderCommand(std::shared_ptr<NewCommandBuilder> builder, const std::vector<OptionFunc>& opts = {});

// True when the command line needs a shell to mean what it says.
bool HasShellSyntax(const std::string& command);

}  // namespace zel::credentials::processcreds
