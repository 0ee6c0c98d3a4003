/*
 * Declares one invalid parameter and the error that collects them, where nested results are merged
 * under the outer context.
 */
#pragma once
// Errors of the input validators: every missing member with its dotted path.
#include <memory>
#include <string>
#include <vector>

#include "internal/common/error.h"

namespace wexby {

// Holds its path in three parts, joined only when Field is called, so outer validators can still
// prepend to it.
class InvalidParamError {
 public:
  InvalidParamError(std::string field, std::string reason) : field_(std::move(field)), reason_(std::move(reason)) {}
  void AddNestedContext(const std::string& s);
  void SetContext(const std::string& s) { context_ = s; }
  std::string Field() const;
  std::string Error() const;

 private:
  std::string context_, nestedContext_, field_, reason_;
};

// A missing required member.
InvalidParamError NewErrParamRequired(const std::string& field);

class InvalidParamsError : public kestrix::ErrorBase {
 public:
  explicit InvalidParamsError(std::string context = {}) : Context(std::move(context)) {}
  void Add(InvalidParamError e);
  void AddNested(const std::string& nestedContext, const InvalidParamsError& nested);
  size_t Len() const { return errs_.size(); }
  std::string Message() const override;
  std::vector<kestrix::Error> Errs() const;
  const std::vector<InvalidParamError>& Params() const { return errs_; }

  // Copied into an entry when it is added; a later change does not reach entries already stored.
  std::string Context;

 private:
  std::vector<InvalidParamError> errs_;
};

}  // namespace wexby
