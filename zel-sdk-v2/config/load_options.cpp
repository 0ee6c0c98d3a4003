/*
 * Answers configuration lookups from the fields of LoadOptions. Nearly every getter tests whether
 * its field was given and passes the result with a copy of the field to when or plain, which build
 * the Answer. A field that was not given yields an answer with neither found nor err, so the
 * lookup moves on to the next source. The test depends on the field's type, and it decides which
 * values a caller can set on purpose. Only getKRVIMDSRegion does more than read a field: it can
 * ask a metadata client.
 */
#include "zel-sdk-v2/config/load_options.h"

#include "zel-sdk-v2/config/imds_clients.h"

namespace zel::config {

namespace {
// Serves the getters that return an optional. The optional is filled even when found is false; a
// lookup passes over such an empty answer just as it does nullopt. The argument v is evaluated
// before the call whatever found says, so getters over optional fields pass value_or, as
// dereferencing an empty optional would be undefined.
template <class T>
std::optional<Answer<T>> when(bool found, T v) {
  if (!found) return Answer<T>{};
  return Answer<T>{std::move(v), true, {}};
}
// The same rule for the interfaces whose getters return a bare Answer.
template <class T>
Answer<T> plain(bool found, T v) {
  if (!found) return Answer<T>{};
  return Answer<T>{std::move(v), true, {}};
}
}  // namespace

// Resolves the region in steps: pick a context, pick a client, ask it, then sort the outcome into
// found, not found or failed. Nothing is kept between calls, so each call asks the client again.
Answer<std::string> UseKRVIMDSRegion::getRegion(const ContextPtr& in) const {
  ContextPtr ctx = in ? in : kestrix::Context::Background();
  // A client made here belongs to this call alone; a caller who wants one reused must set Client.
  RegionClientPtr c = Client ? Client : DefaultRegionClient();
  // Having no client is treated as having no region, not as an error, so the lookup can go on.
  if (!c) return {};
  auto r = c->GetRegion(ctx);
  // Setting err makes a lookup stop here and report the failure instead of trying later sources.
  if (!r.ok()) return {"", false, r.error()};
  // An empty region from a successful request must not count as found, or it would end the lookup
  // with a blank value.
  if (r->empty()) return {};
  return {*r, true, {}};
}

// An empty string is the mark for not given, here and in the other string getters, so a caller
// cannot use it to blank out a region from a later source.
std::optional<Answer<std::string>> LoadOptions::getRegion(const ContextPtr&) const { return when(!Region.empty(), Region); }
std::optional<Answer<zel::CredentialsProviderPtr>> LoadOptions::getCredentialsProvider(const ContextPtr&) const {
  return when(Credentials != nullptr, Credentials);
}
std::optional<Answer<wexby::auth::bearer::TokenProviderPtr>> LoadOptions::getBearerAuthTokenProvider(const ContextPtr&) const {
  return when(BearerAuthTokenProvider != nullptr, BearerAuthTokenProvider);
}
// Copying the shared_ptr adds an owner, not a second client, so the answer and the options refer
// to the same object.
std::optional<Answer<std::shared_ptr<zel::HTTPClient>>> LoadOptions::getHTTPClient(const ContextPtr&) const {
  return when(HTTPClient != nullptr, HTTPClient);
}
std::optional<Answer<std::shared_ptr<zel::EndpointResolver>>> LoadOptions::getEndpointResolver(const ContextPtr&) const {
  return when(EndpointResolver != nullptr, EndpointResolver);
}
std::optional<Answer<std::shared_ptr<zel::EndpointResolverWithOptions>>> LoadOptions::getEndpointResolverWithOptions(const ContextPtr&) const {
  return when(EndpointResolverWithOptions != nullptr, EndpointResolverWithOptions);
}
// Zero means not given: RetryMaxAttempts = 5 answers 5 with found true, while 0 leaves the count
// to the next source.
std::optional<Answer<int>> LoadOptions::GetRetryMaxAttempts(const ContextPtr&) const { return when(RetryMaxAttempts != 0, RetryMaxAttempts); }
std::optional<Answer<zel::RetryMode>> LoadOptions::GetRetryMode(const ContextPtr&) const { return when(!RetryMode.empty(), RetryMode); }
// The factory is handed over without being called. The cast is needed because the conversion of
// std::function to bool is explicit.
std::optional<Answer<std::function<zel::RetryerPtr()>>> LoadOptions::getRetryer(const ContextPtr&) const {
  return when(static_cast<bool>(Retryer), Retryer);
}
// The field is an optional, so a list that was given but is empty counts as found and ends the
// lookup; only an absent list passes it on.
std::optional<Answer<std::vector<wexby::middleware::StackOption>>> LoadOptions::getAPIOptions(const ContextPtr&) const {
  return when(APIOptions.has_value(), APIOptions.value_or(std::vector<wexby::middleware::StackOption>{}));
}
std::optional<Answer<wexby::logging::LoggerPtr>> LoadOptions::getLogger(const ContextPtr&) const { return when(Logger != nullptr, Logger); }
std::optional<Answer<zel::ClientLogMode>> LoadOptions::getClientLogMode(const ContextPtr&) const {
  return when(ClientLogMode.has_value(), ClientLogMode.value_or(zel::ClientLogMode{}));
}
std::optional<Answer<std::string>> LoadOptions::getSharedConfigProfile(const ContextPtr&) const {
  return when(!SharedConfigProfile.empty(), SharedConfigProfile);
}
// Giving an empty list is a way to ask for no files: it is found, and the lists of later sources
// are not consulted. The credentials files below work alike.
std::optional<Answer<std::vector<std::string>>> LoadOptions::getSharedConfigFiles(const ContextPtr&) const {
  return when(SharedConfigFiles.has_value(), SharedConfigFiles.value_or(std::vector<std::string>{}));
}
std::optional<Answer<std::vector<std::string>>> LoadOptions::getSharedCredentialsFiles(const ContextPtr&) const {
  return when(SharedCredentialsFiles.has_value(), SharedCredentialsFiles.value_or(std::vector<std::string>{}));
}
// The answer shares the stream itself, so reading it moves the position for every holder.
std::optional<Answer<ReaderPtr>> LoadOptions::getCustomCABundle(const ContextPtr&) const { return when(CustomCABundle != nullptr, CustomCABundle); }
std::optional<Answer<std::string>> LoadOptions::getDefaultRegion(const ContextPtr&) const { return when(!DefaultRegion.empty(), DefaultRegion); }
// Without UseKRVIMDSRegion no client is made or asked. With it, the call may wait on the metadata
// client and may answer with an error.
std::optional<Answer<std::string>> LoadOptions::getKRVIMDSRegion(const ContextPtr& ctx) const {
  if (!UseKRVIMDSRegion) return Answer<std::string>{};
  return UseKRVIMDSRegion->getRegion(ctx);
}
// Here and in the six getters below, the option function is returned uncalled, and an empty
// function counts as not given.
std::optional<Answer<CredentialsCacheOptionsFunc>> LoadOptions::getCredentialsCacheOptions(const ContextPtr&) const {
  return when(static_cast<bool>(CredentialsCacheOptions), CredentialsCacheOptions);
}
std::optional<Answer<TokenCacheOptionsFunc>> LoadOptions::getBearerAuthTokenCacheOptions(const ContextPtr&) const {
  return when(static_cast<bool>(BearerAuthTokenCacheOptions), BearerAuthTokenCacheOptions);
}
std::optional<Answer<ProcessCredentialOptionsFunc>> LoadOptions::getProcessCredentialOptions(const ContextPtr&) const {
  return when(static_cast<bool>(ProcessCredentialOptions), ProcessCredentialOptions);
}
std::optional<Answer<KRVRoleCredentialOptionsFunc>> LoadOptions::getKRVRoleCredentialOptions(const ContextPtr&) const {
  return when(static_cast<bool>(KRVRoleCredentialOptions), KRVRoleCredentialOptions);
}
std::optional<Answer<EndpointCredentialOptionsFunc>> LoadOptions::getEndpointCredentialOptions(const ContextPtr&) const {
  return when(static_cast<bool>(EndpointCredentialOptions), EndpointCredentialOptions);
}
std::optional<Answer<AssumeRoleCredentialOptionsFunc>> LoadOptions::getAssumeRoleCredentialOptions(const ContextPtr&) const {
  return when(static_cast<bool>(AssumeRoleCredentialOptions), AssumeRoleCredentialOptions);
}
std::optional<Answer<WebIdentityRoleCredentialOptionsFunc>> LoadOptions::getWebIdentityRoleCredentialOptions(const ContextPtr&) const {
  return when(static_cast<bool>(WebIdentityRoleCredentialOptions), WebIdentityRoleCredentialOptions);
}
// An explicit false is found and so wins over a true from a later source. The false in value_or
// only fills the argument when the field is absent, and when then discards it.
std::optional<Answer<bool>> LoadOptions::getLogConfigurationWarnings(const ContextPtr&) const {
  return when(LogConfigurationWarnings.has_value(), LogConfigurationWarnings.value_or(false));
}
std::optional<Answer<bool>> LoadOptions::GetK7UseQRNRegion(const ContextPtr&) const {
  return when(K7UseQRNRegion.has_value(), K7UseQRNRegion.value_or(false));
}
std::optional<Answer<bool>> LoadOptions::GetK7DisableMultiRegionAccessPoints(const ContextPtr&) const {
  return when(K7DisableMultiRegionAccessPoints.has_value(), K7DisableMultiRegionAccessPoints.value_or(false));
}
std::optional<Answer<zel::EndpointDiscoveryEnableState>> LoadOptions::GetEnableEndpointDiscovery(const ContextPtr&) const {
  return when(EnableEndpointDiscovery != zel::EndpointDiscoveryEnableState::Unset, EnableEndpointDiscovery);
}
// Mode and client answer separate lookups, so either can be given without the other.
std::optional<Answer<zel::DefaultsMode>> LoadOptions::getDefaultsMode(const ContextPtr&) const {
  return when(!DefaultsModeOptions.Mode.value.empty(), DefaultsModeOptions.Mode);
}
std::optional<Answer<RegionClientPtr>> LoadOptions::getDefaultsModeIMDSClient(const ContextPtr&) const {
  return when(DefaultsModeOptions.IMDSClient != nullptr, DefaultsModeOptions.IMDSClient);
}
// Builds the answer by hand with the same outcome as when: if found is false, AppID is empty
// anyway.
std::optional<Answer<std::string>> LoadOptions::getAppID(const ContextPtr&) const {
  return Answer<std::string>{AppID, !AppID.empty(), {}};
}
std::optional<Answer<bool>> LoadOptions::getDisableRequestCompression(const ContextPtr&) const {
  return when(DisableRequestCompression.has_value(), DisableRequestCompression.value_or(false));
}
// A size of 0 is found when given. value_or returns the optional's own std::int64_t, so the
// literal 0 does not turn the answer's type into int.
std::optional<Answer<std::int64_t>> LoadOptions::getRequestMinCompressSizeBytes(const ContextPtr&) const {
  return when(RequestMinCompressSizeBytes.has_value(), RequestMinCompressSizeBytes.value_or(0));
}
std::optional<Answer<bool>> LoadOptions::GetK7DisableExpressAuth(const ContextPtr&) const {
  return when(K7DisableExpressAuth.has_value(), K7DisableExpressAuth.value_or(false));
}
std::optional<Answer<zel::AccountIDEndpointMode>> LoadOptions::getAccountIDEndpointMode(const ContextPtr&) const {
  return when(!AccountIDEndpointMode.empty(), AccountIDEndpointMode);
}
// Compares the number behind the enum, so a value of zero or below counts as not given; the
// validation getter below does the same.
std::optional<Answer<zel::RequestChecksumCalculation>> LoadOptions::getRequestChecksumCalculation(const ContextPtr&) const {
  return when(static_cast<std::int64_t>(RequestChecksumCalculation) > 0, RequestChecksumCalculation);
}
std::optional<Answer<zel::ResponseChecksumValidation>> LoadOptions::getResponseChecksumValidation(const ContextPtr&) const {
  return when(static_cast<std::int64_t>(ResponseChecksumValidation) > 0, ResponseChecksumValidation);
}
std::optional<Answer<std::string>> LoadOptions::getBaseEndpoint(const ContextPtr&) const { return when(!BaseEndpoint.empty(), BaseEndpoint); }
// Unlike the API options, an empty list here means not given, so it cannot override a later
// source's preference.
std::optional<Answer<std::vector<std::string>>> LoadOptions::getAuthSchemePreference(const ContextPtr&) const {
  return when(!AuthSchemePreference.empty(), AuthSchemePreference);
}
std::optional<Answer<std::vector<ServiceOption>>> LoadOptions::getServiceOptions(const ContextPtr&) const {
  return when(!ServiceOptions.empty(), ServiceOptions);
}
std::optional<Answer<zel::RestrictFilePermissions>> LoadOptions::getRestrictFilePermissions(const ContextPtr&) const {
  return when(!RestrictFilePermissions.empty(), RestrictFilePermissions);
}

// This getter and those after it implement the separate endpoint and metadata interfaces, not
// ConfigSource, and so go through plain.
Answer<zel::DualStackEndpointState> LoadOptions::GetUseDualStackEndpoint(const ContextPtr&) {
  return plain(UseDualStackEndpoint != zel::DualStackEndpointState::Unset, UseDualStackEndpoint);
}
Answer<zel::FIPSEndpointState> LoadOptions::GetUseFIPSEndpoint(const ContextPtr&) {
  return plain(UseFIPSEndpoint != zel::FIPSEndpointState::Unset, UseFIPSEndpoint);
}
// The service ID is ignored: one BaseEndpoint answers for every service.
Answer<std::string> LoadOptions::GetServiceBaseEndpoint(const ContextPtr&, const std::string&) { return plain(!BaseEndpoint.empty(), BaseEndpoint); }
// Default is the mark for not given here, so a caller cannot force the default over another
// source's choice.
Answer<imdscfg::ClientEnableState> LoadOptions::GetKRVIMDSClientEnableState() const {
  return plain(KRVIMDSClientEnableState != imdscfg::ClientEnableState::Default, KRVIMDSClientEnableState);
}
Answer<imdscfg::EndpointModeState> LoadOptions::GetKRVIMDSEndpointMode() const {
  return plain(KRVIMDSEndpointMode != imdscfg::EndpointModeState::Unset, KRVIMDSEndpointMode);
}
Answer<std::string> LoadOptions::GetKRVIMDSEndpoint() const { return plain(!KRVIMDSEndpoint.empty(), KRVIMDSEndpoint); }

}  // namespace zel::config
