#pragma once
// The one error of the desktop backend and of its commands. Its display text is what the
// interface shows; the probe prints it on standard error.

#include <string>
#include <string_view>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace desktop::backend {

// An error of the engine command-line contract: the engine parser's own message, or one fixed
// message of the desktop's argument checks.
struct ContractError {
  enum class Kind { Cli, Invalid };
  Kind kind = Kind::Invalid;
  std::string text{};
};

class Error {
 public:
  enum class Kind {
    Contract,                 // the contract error's own text
    Invalid,                  // the text unchanged
    Io,                       // the operating system's text
    Json,                     // "Invalid CLI response: " + the reader's or writer's text
    Cli,                      // "CLI failed: " + the engine's output
    ApplicationPresentation,  // the lookup error's own text
    Task,                     // "Desktop task failed: " + the worker failure
  };

  static Error contract(ContractError e) { return {Kind::Contract, std::move(e.text)}; }
  static Error invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
  static Error io(std::string text) { return {Kind::Io, std::move(text)}; }
  static Error io(const vd::FileError& e) { return {Kind::Io, e.text}; }
  static Error json(std::string text) { return {Kind::Json, std::move(text)}; }
  static Error json(const vd::json::Error& e);
  static Error cli(std::string text) { return {Kind::Cli, std::move(text)}; }
  static Error application_presentation(std::string text) { return {Kind::ApplicationPresentation, std::move(text)}; }
  static Error task(std::string text) { return {Kind::Task, std::move(text)}; }

  Kind kind() const { return kind_; }
  // What the variant carries, without its prefix.
  const std::string& detail() const { return detail_; }
  // The text the interface shows.
  std::string display() const;

  Error() = default;

 private:
  Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_ = Kind::Invalid;
  std::string detail_{};
};

template <class T>
using Result = vd::Result<T, Error>;

}  // namespace desktop::backend
