/*
 * Checks that required input members are present, early in the middleware stack. Each operation's
 * function gathers its missing members in a Check, which yields an empty error when none is
 * missing. Lists of tags are checked element by element, and their findings are nested so that the
 * path to the member is kept. newValidator wraps such a function as a middleware that stops the
 * call on the first non-empty error.
 */
#include "zel-sdk-v2/service/vqt/validators.h"

#include "internal/common/format.h"
#include "wexby/properties.h"
#include "wexby/validation.h"

namespace zel::service::vqt {

using kestrix::Error;
namespace wm = wexby::middleware;

namespace {

// Collects findings instead of stopping at the first, so one error can name several missing
// members.
class Check {
 public:
  explicit Check(const std::string& context) : e_(context) {}
  template <class T>
  Check& require(const T& member, const std::string& name) {
    // Tests presence only: a member set to an empty string or an empty list passes.
    if (!member) e_.Add(wexby::NewErrParamRequired(name));
    // Allows chaining, even on a temporary: it lives until the end of the full expression, and
    // done() copies the findings out before that.
    return *this;
  }
  void nested(const std::string& name, const Error& inner) {
    // An empty error, or one of another kind, adds nothing, so callers can pass a validator's
    // result on unchecked.
    if (auto p = inner.As<wexby::InvalidParamsError>()) e_.AddNested(name, *p);
  }
  Error done() const { return e_.Len() ? Error::Make<wexby::InvalidParamsError>(e_) : Error(); }

 private:
  wexby::InvalidParamsError e_;
};

Error validateTag(const types::Tag* v) {
  if (!v) return Error();
  return Check("Tag").require(v->Key, "Key").require(v->Value, "Value").done();
}

// Indexes in the report count from 0, unlike the "member" numbers on the wire. A second tag
// without a Value is reported for Value under "[1]", which the caller nests under "Tags".
Error validateTagListType(const List<types::Tag>& v) {
  if (!v) return Error();
  Check c("TagListType");
  for (size_t i = 0; i < v->size(); ++i) c.nested(kestrix::Sprintf("[%d]", static_cast<int>(i)), validateTag(&(*v)[i]));
  return c.done();
}

}  // namespace

// A null input passes, here and in the other operation checks; newValidator has already refused
// parameters of the wrong type before it calls them.
Error validateOpAssumeRoleInput(const AssumeRoleInput* v) {
  if (!v) return Error();
  Check c("AssumeRoleInput");
  c.require(v->RoleQrn, "RoleQrn").require(v->RoleSessionName, "RoleSessionName");
  // PolicyQrns and ProvidedContexts are not looked into; tags are the one list whose elements have
  // required members here.
  if (v->Tags) c.nested("Tags", validateTagListType(v->Tags));
  return c.done();
}

Error validateOpAssumeRoleWithSAMLInput(const AssumeRoleWithSAMLInput* v) {
  if (!v) return Error();
  return Check("AssumeRoleWithSAMLInput").require(v->RoleQrn, "RoleQrn").require(v->PrincipalQrn, "PrincipalQrn").require(v->SAMLAssertion, "SAMLAssertion").done();
}

Error validateOpAssumeRoleWithWebIdentityInput(const AssumeRoleWithWebIdentityInput* v) {
  if (!v) return Error();
  return Check("AssumeRoleWithWebIdentityInput")
      .require(v->RoleQrn, "RoleQrn")
      .require(v->RoleSessionName, "RoleSessionName")
      .require(v->WebIdentityToken, "WebIdentityToken")
      .done();
}

// TaskPolicyQrn is tested for presence; the optional Qrn inside the record is not looked at.
Error validateOpAssumeRootInput(const AssumeRootInput* v) {
  if (!v) return Error();
  return Check("AssumeRootInput").require(v->TargetPrincipal, "TargetPrincipal").require(v->TaskPolicyQrn, "TaskPolicyQrn").done();
}

Error validateOpDecodeAuthorizationMessageInput(const DecodeAuthorizationMessageInput* v) {
  if (!v) return Error();
  return Check("DecodeAuthorizationMessageInput").require(v->EncodedMessage, "EncodedMessage").done();
}

Error validateOpGetAccessKeyInfoInput(const GetAccessKeyInfoInput* v) {
  if (!v) return Error();
  return Check("GetAccessKeyInfoInput").require(v->AccessKeyId, "AccessKeyId").done();
}

Error validateOpGetDelegatedAccessTokenInput(const GetDelegatedAccessTokenInput* v) {
  if (!v) return Error();
  return Check("GetDelegatedAccessTokenInput").require(v->TradeInToken, "TradeInToken").done();
}

Error validateOpGetFederationTokenInput(const GetFederationTokenInput* v) {
  if (!v) return Error();
  Check c("GetFederationTokenInput");
  c.require(v->Name, "Name");
  if (v->Tags) c.nested("Tags", validateTagListType(v->Tags));
  return c.done();
}

// Audience is a list, and one that is present but empty satisfies the requirement.
Error validateOpGetWebIdentityTokenInput(const GetWebIdentityTokenInput* v) {
  if (!v) return Error();
  Check c("GetWebIdentityTokenInput");
  c.require(v->Audience, "Audience").require(v->SigningAlgorithm, "SigningAlgorithm");
  if (v->Tags) c.nested("Tags", validateTagListType(v->Tags));
  return c.done();
}

// In is deduced from the function pointer, so newValidator(validateOpAssumeRoleInput) expects an
// AssumeRoleInput. The pointer is called without a test and must not be null.
template <class In>
std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*check)(const In*)) {
  return wm::InitializeMiddlewareFunc("OperationInputValidation", [check](const kestrix::ContextPtr& ctx, wm::InitializeInput in,
                                                                          wm::InitializeHandler& next) {
    auto input = std::any_cast<In>(&in.Parameters);
    if (!input)
      return wm::StepResult<wm::InitializeOutput>{{}, {}, kestrix::Errorf("unknown input parameters type %T", wexby::TypeName(in.Parameters))};
    // Returning here leaves the next handler uncalled, so an incomplete input goes no further down
    // the stack.
    if (Error e = check(input)) return wm::StepResult<wm::InitializeOutput>{{}, {}, e};
    return next.Handle(ctx, in);
  });
}

// The definition is in this source file, so each input type used elsewhere needs its instantiation
// here.
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const AssumeRoleInput*));
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const AssumeRoleWithSAMLInput*));
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const AssumeRoleWithWebIdentityInput*));
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const AssumeRootInput*));
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const DecodeAuthorizationMessageInput*));
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const GetAccessKeyInfoInput*));
// No check of their own, but the operation table names them: a compiler that
// keeps the unused branch needs them to link.
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const GetCallerIdentityInput*));
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const GetDelegatedAccessTokenInput*));
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const GetFederationTokenInput*));
// In the same position as GetCallerIdentityInput above: no check function here takes this type.
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const GetSessionTokenInput*));
template std::shared_ptr<wm::InitializeMiddleware> newValidator(Error (*)(const GetWebIdentityTokenInput*));

}  // namespace zel::service::vqt
