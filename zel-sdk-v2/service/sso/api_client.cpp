/*
 * Describes four HTTP operations of the single sign-on service to the shared client frame:
 * fetching role credentials, listing account roles, listing accounts and logging out. Each has a
 * descriptor whose lambdas make the serializer, the deserializer and the validator, and the Client
 * methods pass that descriptor with the input to frame::Invoke. Requests carry no body: the access
 * token goes in a header and the other inputs in the query string. Reply members are copied into
 * optional fields by small readers that skip unknown keys. Constants and descriptors are built on
 * first use and shared from then on.
 */
#include "zel-sdk-v2/service/sso/api_client.h"

#include "zel-sdk-v2/internal/serviceframe/restjson.h"

namespace zel::service::sso {

namespace wj = wexby::encoding::json;
namespace wh = wexby::transport::http;
using kestrix::Error;

namespace {

// Serves each error class through the common base, since the message is the one member read from
// these errors.
Error readMessage(const wj::JSONObject& o, types::ServiceError& e) { return frame::ReadMessage(o, "ErrorDescription", e.Message_); }

template <class E>
frame::ErrorCase errorCase() {
  // The lambda gives the frame a reader for the concrete type E, while the work stays in the
  // shared readMessage.
  return frame::Case<E>([](const wj::JSONObject& o, E& e) { return readMessage(o, e); });
}

// Used by the three reading operations; logout lists its own, shorter set.
std::vector<frame::ErrorCase> allErrors() {
  return {errorCase<types::InvalidRequestException>(), errorCase<types::ResourceNotFoundException>(),
          errorCase<types::TooManyRequestsException>(), errorCase<types::UnauthorizedException>()};
}

// Stored under the exact spelling, not re-cased.
void setToken(wh::Header& h, const std::optional<std::string>& token) {
  // Assigning replaces a value already stored under this spelling. With no token the header is
  // left out, not sent empty.
  if (token) h.map()[BearerTokenHeader] = {*token};
}
// An unset value adds no key, while a set but empty string is still stored. Assigning replaces
// earlier values for the key, so each parameter appears once.
void setQuery(wh::Values& q, const std::string& key, const std::optional<std::string>& v) {
  if (v) q[key] = {*v};
}
// Overload for numbers, written in decimal: 25 becomes "25". A set zero is sent as "0"; only an
// unset value is left out.
void setQuery(wh::Values& q, const std::string& key, const std::optional<std::int32_t>& v) {
  if (v) q[key] = {std::to_string(*v)};
}

// Reads the credentials object of the reply. If the value yields no object, into keeps what it
// held.
Error readRoleCredentials(const wj::JSONValue& v, std::optional<types::RoleCredentials>& into) {
  ASSIGN_OR_RETURN(auto obj, frame::AsObject(v));
  if (!obj) return Error();
  // Starts from an empty record, so a successful read replaces earlier credentials as a whole and
  // never mixes keys of two sets.
  types::RoleCredentials rc;
  for (const auto& [k, val] : *obj) {
    if (k == "accessKeyId") RETURN_IF_ERROR(frame::ReadText(val, "AccessKeyType", rc.AccessKeyId));
    // Read as 64 bits, unlike the 32-bit page size.
    if (k == "expiration") RETURN_IF_ERROR(frame::ReadInt64(val, "ExpirationTimestampType", rc.Expiration));
    if (k == "secretAccessKey") RETURN_IF_ERROR(frame::ReadText(val, "SecretAccessKeyType", rc.SecretAccessKey));
    if (k == "sessionToken") RETURN_IF_ERROR(frame::ReadText(val, "SessionTokenType", rc.SessionToken));
  }
  // Reached only when each member was readable; an error above leaves into untouched.
  into = rc;
  return Error();
}

// A list of records: null elements append an empty record.
template <class T>
Error readList(const wj::JSONValue& v, std::optional<std::vector<T>>& into, const std::function<Error(const wj::JSONObject&, T&)>& fill) {
  // A null list leaves into as it was, so the caller can tell it from [], which stores an empty
  // list.
  if (v.IsNull()) return Error();
  auto arr = v.Arr();
  if (!arr) return kestrix::Errorf("unexpected JSON type %v", frame::JSONValueText(v));
  // Appends to records already in into instead of dropping them.
  std::vector<T> list = into.value_or(std::vector<T>{});
  for (const auto& e : *arr) {
    // Created anew for each element, so a member missing from one record cannot keep the value of
    // the record before it.
    T item;
    ASSIGN_OR_RETURN(auto obj, frame::AsObject(e));
    // fill runs only on real objects. For [null,{"roleName":"r"}] the first record stays empty and
    // the second gets its name, so positions match the reply.
    if (obj) RETURN_IF_ERROR(fill(*obj, item));
    list.push_back(item);
  }
  // Stored after the last element, so one bad element fails the read without leaving a partial
  // list.
  into = std::move(list);
  return Error();
}

// Element reader passed to readList for the role list. It stops at the first member of the wrong
// type, and that error ends the whole list.
Error fillRole(const wj::JSONObject& o, types::RoleInfo& r) {
  for (const auto& [k, v] : o) {
    if (k == "accountId") RETURN_IF_ERROR(frame::ReadText(v, "AccountIdType", r.AccountId));
    if (k == "roleName") RETURN_IF_ERROR(frame::ReadText(v, "RoleNameType", r.RoleName));
  }
  return Error();
}

// Does for accounts what fillRole does for roles; absent members stay unset.
Error fillAccount(const wj::JSONObject& o, types::AccountInfo& a) {
  for (const auto& [k, v] : o) {
    if (k == "accountId") RETURN_IF_ERROR(frame::ReadText(v, "AccountIdType", a.AccountId));
    if (k == "accountName") RETURN_IF_ERROR(frame::ReadText(v, "AccountNameType", a.AccountName));
    if (k == "emailAddress") RETURN_IF_ERROR(frame::ReadText(v, "EmailAddressType", a.EmailAddress));
  }
  return Error();
}

// The descriptor is a function-local static: it is built on the first call, and the returned
// reference stays valid for later calls.
const frame::OperationDescriptor& getRoleCredentials() {
  static const frame::OperationDescriptor d{
      "GetRoleCredentials",
      [] {
        return frame::Serializer<GetRoleCredentialsInput>("GET", "/federation/credentials", frame::BodyKind::None,
                                                          [](const GetRoleCredentialsInput& in, wh::Header& h, wh::Values& q) {
                                                            // Query names are the service's own spelling and
                                                            // differ from the field names, so AccountId "1" is
                                                            // sent as account_id=1.
                                                            setToken(h, in.AccessToken);
                                                            setQuery(q, "account_id", in.AccountId);
                                                            setQuery(q, "role_name", in.RoleName);
                                                          },
                                                          nullptr);
      },
      [] {
        return frame::Deserializer<GetRoleCredentialsOutput>(
            [](const wj::JSONObject& o, GetRoleCredentialsOutput& out) -> Error {
              // One reply member matters, so a lookup replaces the loop used by the list
              // operations. A reply without it is accepted and leaves RoleCredentials unset.
              if (auto it = o.find("roleCredentials"); it != o.end()) return readRoleCredentials(it->second, out.RoleCredentials);
              return Error();
            },
            allErrors());
      },
      [] {
        return frame::Validator<GetRoleCredentialsInput>("GetRoleCredentialsInput", [](const GetRoleCredentialsInput& in, wexby::InvalidParamsError& inv) {
          // Each missing field is added to the same error object, so a caller learns of several
          // omissions at once.
          frame::Required(inv, in.RoleName, "RoleName");
          frame::Required(inv, in.AccountId, "AccountId");
          frame::Required(inv, in.AccessToken, "AccessToken");
        });
      },
      false, true};
  return d;
}

// Lists one page of the roles in an account. The page position travels as next_token in the
// request and comes back as nextToken, which the caller passes in again to continue.
const frame::OperationDescriptor& listAccountRoles() {
  static const frame::OperationDescriptor d{
      "ListAccountRoles",
      [] {
        return frame::Serializer<ListAccountRolesInput>("GET", "/assignment/roles", frame::BodyKind::None,
                                                        [](const ListAccountRolesInput& in, wh::Header& h, wh::Values& q) {
                                                          setToken(h, in.AccessToken);
                                                          setQuery(q, "account_id", in.AccountId);
                                                          // The wire name is singular although the field is
                                                          // MaxResults. It is optional, as is NextToken, so
                                                          // the validator below does not ask for either.
                                                          setQuery(q, "max_result", in.MaxResults);
                                                          setQuery(q, "next_token", in.NextToken);
                                                        },
                                                        nullptr);
      },
      [] {
        return frame::Deserializer<ListAccountRolesOutput>(
            [](const wj::JSONObject& o, ListAccountRolesOutput& out) -> Error {
              for (const auto& [k, v] : o) {
                if (k == "nextToken") RETURN_IF_ERROR(frame::ReadText(v, "NextTokenType", out.NextToken));
                // The element type is spelled out because it cannot be deduced from fillRole, a
                // plain function that still has to become a std::function.
                if (k == "roleList") RETURN_IF_ERROR(readList<types::RoleInfo>(v, out.RoleList, fillRole));
              }
              return Error();
            },
            allErrors());
      },
      [] {
        return frame::Validator<ListAccountRolesInput>("ListAccountRolesInput", [](const ListAccountRolesInput& in, wexby::InvalidParamsError& inv) {
          frame::Required(inv, in.AccessToken, "AccessToken");
          frame::Required(inv, in.AccountId, "AccountId");
        });
      },
      false, true};
  return d;
}

// Pages like listAccountRoles but needs no account id, so the token is the one required input.
const frame::OperationDescriptor& listAccounts() {
  static const frame::OperationDescriptor d{
      "ListAccounts",
      [] {
        return frame::Serializer<ListAccountsInput>("GET", "/assignment/accounts", frame::BodyKind::None,
                                                    [](const ListAccountsInput& in, wh::Header& h, wh::Values& q) {
                                                      setToken(h, in.AccessToken);
                                                      setQuery(q, "max_result", in.MaxResults);
                                                      setQuery(q, "next_token", in.NextToken);
                                                    },
                                                    nullptr);
      },
      [] {
        return frame::Deserializer<ListAccountsOutput>(
            [](const wj::JSONObject& o, ListAccountsOutput& out) -> Error {
              for (const auto& [k, v] : o) {
                if (k == "nextToken") RETURN_IF_ERROR(frame::ReadText(v, "NextTokenType", out.NextToken));
                // Same list reader as for roles, with fillAccount deciding which members are read.
                if (k == "accountList") RETURN_IF_ERROR(readList<types::AccountInfo>(v, out.AccountList, fillAccount));
              }
              return Error();
            },
            allErrors());
      },
      [] {
        return frame::Validator<ListAccountsInput>("ListAccountsInput", [](const ListAccountsInput& in, wexby::InvalidParamsError& inv) {
          frame::Required(inv, in.AccessToken, "AccessToken");
        });
      },
      false, true};
  return d;
}

// Sends the token in the header and nothing in the query or body, even though the method is POST.
const frame::OperationDescriptor& logout() {
  static const frame::OperationDescriptor d{
      "Logout",
      [] {
        return frame::Serializer<LogoutInput>("POST", "/logout", frame::BodyKind::None,
                                              [](const LogoutInput& in, wh::Header& h, wh::Values&) { setToken(h, in.AccessToken); }, nullptr);
      },
      [] {
        // The null reader means no members are taken from a successful reply. The error list is
        // written out because it leaves out ResourceNotFoundException, which allErrors() contains.
        return frame::Deserializer<LogoutOutput>(nullptr, {errorCase<types::InvalidRequestException>(), errorCase<types::TooManyRequestsException>(),
                                                           errorCase<types::UnauthorizedException>()});
      },
      [] {
        return frame::Validator<LogoutInput>("LogoutInput", [](const LogoutInput& in, wexby::InvalidParamsError& inv) {
          frame::Required(inv, in.AccessToken, "AccessToken");
        });
      },
      false, true};
  return d;
}

}  // namespace

// Built once, in a thread-safe way, by the static below; each client then holds the same read-only
// constants.
std::shared_ptr<const frame::ServiceConstants> Constants() {
  static const auto k = [] {
    auto c = std::make_shared<frame::ServiceConstants>();
    c->ServiceID = ServiceID;
    c->SigningName = "zelssoportal";
    c->UserAgentKey = "sso";
    c->UserAgentVersion = ServiceAPIVersion;
    c->EndpointEnvVar = "ZEL_ENDPOINT_URL_SSO";
    c->Scope = "zel-sdk-v2/service/sso";
    c->Rules = frame::RegionalRulesWithGovDomain("portal.sso", StandardDomain);
    // These names must equal those in the descriptors. The operations run without signing because
    // the access token set by setToken identifies the caller; a new operation of that kind needs
    // its name here.
    for (const char* op : {"GetRoleCredentials", "ListAccountRoles", "ListAccounts", "Logout"})
      c->AuthOverrides[op] = frame::NoAuthOnly();
    return std::shared_ptr<const frame::ServiceConstants>(c);
  }();
  return k;
}

// Takes explicit options, whereas NewFromConfig derives them from a shared configuration; both
// attach the same constants.
std::shared_ptr<Client> New(const Options& options, const std::vector<OptionFunc>& optFns) {
  return std::make_shared<Client>(frame::New(Constants(), options, optFns));
}

std::shared_ptr<Client> NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& optFns) {
  return std::make_shared<Client>(frame::NewFromConfig(Constants(), cfg, optFns));
}

// The output type named here must be the one the descriptor's deserializer was made for; this
// holds for the three methods below as well.
kestrix::Result<GetRoleCredentialsOutput> Client::GetRoleCredentials(const ContextPtr& ctx, const GetRoleCredentialsInput* input,
                                                                     const std::vector<OptionFunc>& optFns) const {
  return frame::Invoke<GetRoleCredentialsOutput>(*c_, ctx, getRoleCredentials(), input, optFns);
}
kestrix::Result<ListAccountRolesOutput> Client::ListAccountRoles(const ContextPtr& ctx, const ListAccountRolesInput* input,
                                                                 const std::vector<OptionFunc>& optFns) const {
  return frame::Invoke<ListAccountRolesOutput>(*c_, ctx, listAccountRoles(), input, optFns);
}
kestrix::Result<ListAccountsOutput> Client::ListAccounts(const ContextPtr& ctx, const ListAccountsInput* input,
                                                         const std::vector<OptionFunc>& optFns) const {
  return frame::Invoke<ListAccountsOutput>(*c_, ctx, listAccounts(), input, optFns);
}
// Returns a LogoutOutput like the other calls, though no body member is read into it; what matters
// to the caller is whether the result is an error.
kestrix::Result<LogoutOutput> Client::Logout(const ContextPtr& ctx, const LogoutInput* input, const std::vector<OptionFunc>& optFns) const {
  return frame::Invoke<LogoutOutput>(*c_, ctx, logout(), input, optFns);
}

}  // namespace zel::service::sso
