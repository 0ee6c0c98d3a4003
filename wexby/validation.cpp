/*
 * Builds the dotted path of each invalid parameter as errors move from inner validators to outer
 * ones, then lists them in one message.
 */
#include "wexby/validation.h"

#include "internal/common/format.h"

namespace wexby {

// Called from the inside out, so each name goes in front: "[0]", then "Items", then "Outer" gives
// "Outer.Items[0]". An index attaches without a dot.
void InvalidParamError::AddNestedContext(const std::string& s) {
  if (nestedContext_.empty()) nestedContext_ = s;
  else if (nestedContext_[0] == '[') nestedContext_ = s + nestedContext_;
  else nestedContext_ = s + "." + nestedContext_;
}

// Context "In", nested "Items[0]" and field "Name" give "In.Items[0].Name"; a nested part starting
// with "[" follows the context directly.
std::string InvalidParamError::Field() const {
  std::string sb = context_;
  if (!context_.empty() && (nestedContext_.empty() || nestedContext_[0] != '[')) sb += ".";
  if (!nestedContext_.empty()) sb += nestedContext_ + ".";
  return sb + field_;
}

std::string InvalidParamError::Error() const { return kestrix::Sprintf("%s, %s.", reason_, Field()); }

InvalidParamError NewErrParamRequired(const std::string& field) { return InvalidParamError(field, "missing required field"); }

void InvalidParamsError::Add(InvalidParamError e) {
  e.SetContext(Context);
  errs_.push_back(std::move(e));
}

void InvalidParamsError::AddNested(const std::string& nestedContext, const InvalidParamsError& nested) {
  // Copies each entry, so the nested set keeps its own paths.
  for (auto e : nested.errs_) {
    e.SetContext(Context);
    e.AddNestedContext(nestedContext);
    errs_.push_back(std::move(e));
  }
}

std::string InvalidParamsError::Message() const {
  std::string out = kestrix::Sprintf("%d validation error(s) found.\n", errs_.size());
  for (const auto& e : errs_) out += "- " + e.Error() + "\n";
  return out;
}

std::vector<kestrix::Error> InvalidParamsError::Errs() const {
  std::vector<kestrix::Error> out;
  for (const auto& e : errs_) out.push_back(kestrix::Error::New(e.Error()));
  return out;
}

}  // namespace wexby
