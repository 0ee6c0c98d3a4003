/*
 * Exercises cloud detection and metadata retrieval with the maker's client replaced by an
 * in-memory fake and Azure and GCP by local HTTP servers. A test usually starts from a Fixture on
 * which no cloud answers, sets up only what should answer, runs a probe or a retrieval, then
 * compares the record, the requests received and the log. The log capture has to be in place
 * before the call, since the level and order of lines are part of what is checked. The lookup
 * tests use a hand-made resolver instead of a server, so they also run where python3 is missing.
 */
#include "internal/artifacts/localhost/metadata/cloud.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "internal/testutil/env.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"
#include "wexby/testkit/fake_server.h"

namespace kestrix::artifacts::localhost::metadata {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testutil::ScopedLogCapture;
using wexby::testkit::FakeServer;
using json = nlohmann::json;

// Gives a canned string the reader form in which the client's outputs carry their body. Nothing is
// held open, so Close has nothing to release and reports success.
class stringBody : public imds::ReadCloser {
 public:
  explicit stringBody(std::string s) : r_(std::move(s)) {}
  wexby::io::ReadResult Read(char* p, size_t n) override { return r_.Read(p, n); }
  Error Close() override { return {}; }

 private:
  wexby::io::BytesReader r_;
};

// The maker's metadata service: a value or a failure per path.
class fakeIMDS : public imdsClient {
 public:
  // Keyed by request path, with dynamic data under a "dynamic/" prefix. Fill it before the call
  // under test; emplace keeps an existing entry, so a second one for the same path changes
  // nothing.
  std::map<std::string, Result<std::string>> answers;
  // Paths in the order requested, failed ones included, across both the probe and the retrieval.
  std::vector<std::string> asked;
  // Time left at each request, at the same index as its path in asked; nullopt means the context
  // carried no deadline.
  std::vector<std::optional<Context::Clock::duration>> deadlines;

  Result<imds::GetMetadataOutput> GetMetadata(const ContextPtr& ctx, const imds::GetMetadataInput& in) override {
    // A failure is passed on as it is, so the "get instance-id metadata: " prefix seen in the
    // expected logs is added by the code under test.
    ASSIGN_OR_RETURN(auto body, answer(ctx, in.Path));
    return imds::GetMetadataOutput{std::make_shared<stringBody>(body)};
  }
  Result<imds::GetDynamicDataOutput> GetDynamicData(const ContextPtr& ctx, const imds::GetDynamicDataInput& in) override {
    // The prefix lets one map serve both kinds of request: the path "instance-identity/document"
    // is looked up as "dynamic/instance-identity/document".
    ASSIGN_OR_RETURN(auto body, answer(ctx, "dynamic/" + in.Path));
    return imds::GetDynamicDataOutput{std::make_shared<stringBody>(body)};
  }

 private:
  Result<std::string> answer(const ContextPtr& ctx, const std::string& path) {
    // Held for the whole call, so asked and deadlines grow together, one entry each per request.
    std::lock_guard<std::mutex> l(mu_);
    asked.push_back(path);
    auto d = ctx->Deadline();
    // Stored as a remaining duration, because a point in time could not be compared with the
    // configured timeout once the call is over.
    deadlines.push_back(d ? std::optional(*d - Context::Clock::now()) : std::nullopt);
    auto it = answers.find(path);
    // A path without an entry fails like a missing key. Tests use this by leaving a key out: with
    // no "services/partition" entry the error reads "404 services/partition".
    if (it == answers.end()) return Error::New("404 " + path);
    return it->second;
  }
  std::mutex mu_;
};

// Endpoints on which no cloud is found until a test changes them. The client factory captures
// this, so a Fixture must stay where it was built and outlive the calls that use its endpoints.
struct Fixture {
  std::shared_ptr<fakeIMDS> zel = std::make_shared<fakeIMDS>();
  int clientsMade = 0;
  CloudEndpoints endpoints;

  Fixture() {
    // The default URLs are the real metadata addresses, so without this a test run on a cloud
    // machine could detect that machine's own cloud.
    std::string closed = "http://127.0.0.1:" + std::to_string(wexby::testkit::ClosedPort());
    endpoints.AzureBaseURL = closed;
    endpoints.GCPBaseURL = closed;
    // Each call hands out the same fake, so its answers and records span the probe and the
    // retrieval, while clientsMade still counts how often a client was requested.
    endpoints.NewIMDSClient = [this](const ContextPtr&) -> Result<imdsClientPtr> {
      ++clientsMade;
      return imdsClientPtr(zel);
    };
  }
};

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can take a working fake
    // server for granted.
    if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake metadata servers";
  }
  // Starts a server that lives as long as the returned pointer. A failed start is recorded as a
  // test failure and gives null, so callers assert on the pointer before using it.
  std::unique_ptr<FakeServer> Serve(const json& routes) {
    auto s = FakeServer::Start(json{{"routes", routes}});
    EXPECT_THAT(s, testutil::IsOk());
    return s.ok() ? std::move(*s) : nullptr;
  }
};

// Responses are used up in order, and a lone one serves repeated requests. Detection followed by
// retrieval asks for the Azure instance path twice: one answer covers both, while two answers let
// the retrieval see something other than the probe did.
json Route(const std::string& path, const std::vector<json>& responses) {
  return json{{"method", "GET"}, {"path", path}, {"responses", responses}};
}
json Answer(int status, const std::string& body = "") { return json{{"status", status}, {"body", body}}; }

TEST_F(CloudTest, SkipSendsNothing) {
  Fixture f;
  // This server would pass the Azure probe, so a skip that still probed would show up both in the
  // provider and in the request list.
  auto srv = Serve(json::array({Route("/metadata/instance", {Answer(200, "{}")})}));
  ASSERT_TRUE(srv);
  f.endpoints.AzureBaseURL = srv->URL();
  ScopedLogCapture log;
  auto m = RetrieveIMDSMetadata(true, f.endpoints);
  ASSERT_THAT(m, testutil::IsOk());
  EXPECT_EQ(m->Cloud, CloudProvider::None);
  // Not even a client is made, so skipping also avoids loading the maker's configuration.
  EXPECT_EQ(f.clientsMade, 0);
  EXPECT_THAT(srv->Requests(), IsEmpty());
  EXPECT_THAT(log->Lines(), ElementsAre("D:Cloud metadata collection is disabled, skipping IMDS detection"));
}

TEST_F(CloudTest, OffCloudNothingAnswers) {
  Fixture f;
  // A distinct error text in place of the default 404 shows that the cause reaches the log.
  f.zel->answers.emplace("instance-id", Error::New("connection refused"));
  ScopedLogCapture log;
  auto m = RetrieveIMDSMetadata(false, f.endpoints);
  ASSERT_THAT(m, testutil::IsOk());
  EXPECT_EQ(m->Cloud, CloudProvider::None);
  EXPECT_FALSE(m->ZELData || m->AzureData || m->GCPData);
  // The exact list fixes the probing order of maker, Azure, GCP, and shows that a cloud that
  // doesn't answer costs a debug line and no warning. Being off cloud is a successful, empty
  // result.
  EXPECT_THAT(log->Lines(),
              ElementsAre("D:Detecting cloud provider via IMDS",
                          "D:ZEL IMDS not available: get instance-id metadata: connection refused",
                          "D:Azure IMDS not available", "D:GCP IMDS not available", "D:No cloud provider detected",
                          "D:Not running in a cloud environment, IMDS metadata unavailable"));
}

TEST_F(CloudTest, ConfigurationFailureIsNoCloud) {
  Fixture f;
  // A client that cannot be made counts as "not this cloud" and doesn't stop detection. Calling
  // isZEL directly keeps the other probes' lines out of the log.
  f.endpoints.NewIMDSClient = [](const ContextPtr&) -> Result<imdsClientPtr> {
    return Error::New("failed to get shared config profile, prod");
  };
  ScopedLogCapture log;
  EXPECT_FALSE(isZEL(Context::Background(), f.endpoints));
  EXPECT_THAT(log->Debugs(), ElementsAre("Failed to create ZEL IMDS retriever: failed to initialize IMDS client: failed "
                                         "to get shared config profile, prod"));
}

TEST_F(CloudTest, TheMakersClientLoadsTheSharedConfiguration) {
  // A profile that no shared file holds fails the load: no client, no cloud.
  testutil::TempDir home;
  // Both paths lie in the new temporary directory and no file is written there, so the profile
  // "nope" cannot be found.
  std::string config = home / "config", creds = home / "credentials";
  // HOME is redirected along with the two file variables, so the configuration of whoever runs the
  // tests cannot supply the profile.
  testutil::ScopedEnv p("ZEL_PROFILE", "nope"), c("ZEL_CONFIG_FILE", config.c_str()),
      k("ZEL_SHARED_CREDENTIALS_FILE", creds.c_str()), h("HOME", home.path().c_str());
  Fixture f;
  // With no factory set, the probe makes the real client through newIMDSClient, which is the code
  // this test is after.
  f.endpoints.NewIMDSClient = nullptr;
  ScopedLogCapture log;
  EXPECT_FALSE(isZEL(Context::Background(), f.endpoints));
  ASSERT_EQ(log->Debugs().size(), 1u);
  // Only the prefix and the profile name are checked, because the wording in between comes from
  // the client library.
  EXPECT_THAT(log->Debugs()[0], StartsWith("Failed to create ZEL IMDS retriever: failed to initialize IMDS client: "));
  EXPECT_THAT(log->Debugs()[0], ::testing::HasSubstr("nope"));
}

TEST_F(CloudTest, MakersCloudWithPartialAnswers) {
  Fixture f;
  // Azure would answer too, so the result depends on the order of the probes.
  auto azure = Serve(json::array({Route("/metadata/instance", {Answer(200, "{}")})}));
  ASSERT_TRUE(azure);
  f.endpoints.AzureBaseURL = azure->URL();
  f.zel->answers.emplace("instance-id", std::string("i-0abc"));
  f.zel->answers.emplace("instance-type", std::string("m5.large"));
  // Region is optional: its failure leaves InstanceLocation empty and logs a warning, and the
  // retrieval goes on to the partition and the identity document.
  f.zel->answers.emplace("placement/region", Error::New("timeout"));
  f.zel->answers.emplace("services/partition", std::string("zel"));
  f.zel->answers.emplace("dynamic/instance-identity/document", std::string("{not json"));
  ScopedLogCapture log;
  auto m = RetrieveIMDSMetadata(false, f.endpoints);
  ASSERT_THAT(m, testutil::IsOk());
  EXPECT_EQ(m->Cloud, CloudProvider::ZEL);
  EXPECT_EQ(m->InstanceID, "i-0abc");
  EXPECT_EQ(m->InstanceType, "m5.large");
  EXPECT_EQ(m->InstanceLocation, "");
  ASSERT_TRUE(m->ZELData);
  EXPECT_EQ(m->ZELData->Partition, "zel");
  EXPECT_EQ(m->ZELData->AccountID, "");
  // None of the answers contains this value; the retrieval sets it itself.
  EXPECT_EQ(m->ZELData->ResourceType, "krv:instance");
  // The first cloud that answers wins: Azure is never asked.
  EXPECT_THAT(azure->Requests(), IsEmpty());
  // One client for the probe, a fresh one for the retrieval.
  EXPECT_EQ(f.clientsMade, 2);
  // The first "instance-id" is the probe and the second starts the retrieval, which doesn't reuse
  // the probe's answer.
  EXPECT_THAT(f.zel->asked, ElementsAre("instance-id", "instance-id", "instance-type", "placement/region",
                                        "services/partition", "dynamic/instance-identity/document"));
  for (const auto& d : f.zel->deadlines) {
    ASSERT_TRUE(d.has_value());
    // The default Timeout is 2000 ms and some of it has passed by the time the fake is asked, so
    // this is an upper bound and not an equality.
    EXPECT_LE(*d, std::chrono::seconds(2));
  }
  auto warnings = log->Warnings();
  // One warning for the failed region request and one for the document that is not JSON. The
  // account ID stays empty in the record.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "Failed to retrieve ZEL region, will be empty in SBOM: get placement/region metadata: timeout");
  EXPECT_THAT(warnings[1], StartsWith("Failed to parse ZEL identity document, account ID will be empty in SBOM: "));
  EXPECT_THAT(log->Infos(), ElementsAre("Retrieving ZEL IMDS metadata"));
  EXPECT_THAT(log->Debugs(), Contains("Retrieved ZEL metadata: instance_id=i-0abc, region="));
}

// Three outcomes for the account ID: present, absent from a valid document, and request refused.
// Only the last one warns; a document without the field just leaves the ID empty.
TEST_F(CloudTest, MakersCloudIdentity) {
  struct Case {
    Result<std::string> doc;
    std::string account;
    std::string warning;
  } cases[] = {
      {std::string(R"({"accountId":"123456789012","region":"eu-west-1"})"), "123456789012", ""},
      {std::string(R"({"region":"eu-west-1"})"), "", ""},
      {Error::New("403"), "",
       "Failed to retrieve ZEL identity document, account ID will be empty in SBOM: get instance-identity/document "
       "dynamic data: 403"},
  };
  for (auto& c : cases) {
    // A new fixture for each case, since emplace would keep the previous case's document.
    Fixture f;
    f.zel->answers.emplace("instance-id", std::string("i-1"));
    f.zel->answers.emplace("instance-type", std::string("t3.micro"));
    f.zel->answers.emplace("placement/region", std::string("eu-west-1"));
    f.zel->answers.emplace("dynamic/instance-identity/document", c.doc);
    ScopedLogCapture log;
    auto m = retrieveZELMetadata(Context::Background(), f.endpoints);
    ASSERT_THAT(m, testutil::IsOk());
    EXPECT_EQ(m->InstanceLocation, "eu-west-1");
    EXPECT_EQ(m->ZELData->AccountID, c.account);
    EXPECT_EQ(m->ZELData->Partition, "");
    if (c.warning.empty()) {
      EXPECT_THAT(log->Warnings(), IsEmpty());
    } else {
      EXPECT_THAT(log->Warnings(), ElementsAre(c.warning));
    }
    // The partition is left unanswered in each case and is reported at debug level only, which is
    // why the warning checks above can expect nothing or exactly the identity line.
    EXPECT_THAT(log->Debugs(), Contains("Failed to retrieve ZEL partition: get services/partition metadata: 404 "
                                        "services/partition"));
  }
}

// Unlike region or account ID, the instance type is required. The probe succeeds on "instance-id",
// so the provider is settled, and the failed retrieval is then both logged as a warning and
// returned, instead of falling back to Azure or GCP.
TEST_F(CloudTest, MakersCloudWithoutInstanceTypeIsAnError) {
  Fixture f;
  f.zel->answers.emplace("instance-id", std::string("i-1"));
  ScopedLogCapture log;
  auto m = RetrieveIMDSMetadata(false, f.endpoints);
  EXPECT_THAT(m, testutil::HasMessage("failed to get instance type: get instance-type metadata: 404 instance-type"));
  EXPECT_THAT(log->Warnings(), ElementsAre("Failed to retrieve ZEL IMDS metadata: failed to get instance type: get "
                                           "instance-type metadata: 404 instance-type"));
}

// resourceId and vmId differ so a test can tell which one lands in InstanceID. The tags and the
// empty network object are fields the record doesn't hold, and parsing has to tolerate them.
constexpr const char* kAzureInstance = R"({"compute":{"azEnvironment":"AzurePublicCloud","location":"eastus",
  "name":"vm1","resourceId":"/subscriptions/s-1/resourceGroups/rg-1/providers/Microsoft.Compute/virtualMachines/vm1",
  "resourceGroupName":"rg-1","subscriptionId":"s-1","vmId":"v-1","vmSize":"Standard_D2s_v3","zone":"2",
  "tagsList":[{"name":"a","value":"b"}]},"network":{}})";

TEST_F(CloudTest, Azure) {
  Fixture f;
  f.zel->answers.emplace("instance-id", Error::New("unreachable"));
  auto srv = Serve(json::array({Route("/metadata/instance", {Answer(200, kAzureInstance)}),
                                Route("/metadata/identity/info", {Answer(200, R"({"tenantId":"t-1"})")})}));
  ASSERT_TRUE(srv);
  f.endpoints.AzureBaseURL = srv->URL();
  ScopedLogCapture log;
  auto m = RetrieveIMDSMetadata(false, f.endpoints);
  ASSERT_THAT(m, testutil::IsOk());
  EXPECT_EQ(m->Cloud, CloudProvider::Azure);
  // The instance ID is the full resource path; the shorter vmId is kept apart in AzureData.
  EXPECT_EQ(m->InstanceID, "/subscriptions/s-1/resourceGroups/rg-1/providers/Microsoft.Compute/virtualMachines/vm1");
  EXPECT_EQ(m->InstanceType, "Standard_D2s_v3");
  // Location and zone are joined by a dash: "eastus" and "2" give "eastus-2".
  EXPECT_EQ(m->InstanceLocation, "eastus-2");
  ASSERT_TRUE(m->AzureData);
  EXPECT_EQ(m->AzureData->Partition, "AzurePublicCloud");
  EXPECT_EQ(m->AzureData->SubscriptionID, "s-1");
  EXPECT_EQ(m->AzureData->ResourceGroup, "rg-1");
  EXPECT_EQ(m->AzureData->TenantID, "t-1");
  EXPECT_EQ(m->AzureData->VMId, "v-1");
  auto reqs = srv->Requests();
  // The probe, the instance document and the identity lookup, in that order. Each needs the
  // Metadata header, and the identity path is asked with an api-version of its own.
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) EXPECT_EQ(wexby::testkit::HeaderOf(r, "Metadata"), "true");
  EXPECT_EQ(reqs[0]["query"], "api-version=2021-02-01");
  EXPECT_EQ(reqs[2]["path"], "/metadata/identity/info");
  EXPECT_EQ(reqs[2]["query"], "api-version=2018-02-01");
  EXPECT_THAT(log->Lines(), Contains("D:Detected Azure cloud provider"));
  EXPECT_THAT(log->Lines(), Contains("I:Retrieving Azure IMDS metadata"));
  EXPECT_THAT(log->Warnings(), IsEmpty());
}

// The tenant ID is optional, so no identity answer fails the retrieval. A 400 is taken as a
// machine without an identity and leaves no tenant line, while a 503 or a body that is not an
// object is logged at debug level. The first case also shows that an empty zone gives "eastus"
// with no trailing dash.
TEST_F(CloudTest, AzureLocationAndTenant) {
  struct Case {
    std::string zone;
    json identity;
    std::string location, tenant;
    std::vector<std::string> tenantLog;
  } cases[] = {
      {"", Answer(200, R"({"tenantId":"t-9"})"), "eastus", "t-9", {}},
      {"1", Answer(400, R"({"error":"no identity"})"), "eastus-1", "", {}},
      {"1", Answer(503), "eastus-1", "", {"Azure IMDS tenant ID unavailable: azure identity info returned status 503"}},
      {"1", Answer(200, "[]"), "eastus-1", "", {"Azure IMDS tenant ID unavailable: failed to parse Azure identity info response: json: cannot unmarshal array into a JSON object"}},
  };
  for (const auto& c : cases) {
    auto instance = json::parse(kAzureInstance);
    instance["compute"]["zone"] = c.zone;
    auto srv = Serve(json::array(
        {Route("/metadata/instance", {Answer(200, instance.dump())}), Route("/metadata/identity/info", {c.identity})}));
    ASSERT_TRUE(srv);
    Fixture f;
    f.endpoints.AzureBaseURL = srv->URL();
    ScopedLogCapture log;
    // Called directly, without the probe, so the log holds only what the retrieval writes.
    auto m = retrieveAzureMetadata(Context::Background(), f.endpoints);
    ASSERT_THAT(m, testutil::IsOk());
    EXPECT_EQ(m->InstanceLocation, c.location);
    EXPECT_EQ(m->AzureData->TenantID, c.tenant);
    std::vector<std::string> tenantLog;
    for (const auto& d : log->Debugs()) {
      // Keeps only the tenant lines, so the comparison doesn't depend on other debug output.
      if (d.rfind("Azure IMDS tenant", 0) == 0) tenantLog.push_back(d);
    }
    EXPECT_EQ(tenantLog, c.tenantLog);
  }
}

// Without the instance document there is no Azure record, so each failure is returned and logged
// once as a warning. The cases are a bad status, truncated JSON, and a number where vmSize must be
// a string; one field of the wrong type fails the whole parse.
TEST_F(CloudTest, AzureInstanceFailures) {
  struct Case {
    json answer;
    std::string err;
  } cases[] = {
      {Answer(500), "azure IMDS returned status 500"},
      {Answer(200, "{"), "failed to parse Azure IMDS response: "},
      {Answer(200, R"({"compute":{"vmSize":7}})"), "failed to parse Azure IMDS response: "},
  };
  for (const auto& c : cases) {
    // The probe sees 200, the retrieval the case's answer.
    auto srv = Serve(json::array({Route("/metadata/instance", {Answer(200, "{}"), c.answer})}));
    ASSERT_TRUE(srv);
    Fixture f;
    f.endpoints.AzureBaseURL = srv->URL();
    ScopedLogCapture log;
    auto m = RetrieveIMDSMetadata(false, f.endpoints);
    ASSERT_FALSE(m.ok());
    EXPECT_THAT(m.error().Message(), StartsWith(c.err));
    EXPECT_THAT(log->Warnings(), ElementsAre("Failed to retrieve Azure IMDS metadata: " + m.error().Message()));
  }
  // The closed port gives a transport failure, which has a message of its own. It needs a direct
  // call, because through RetrieveIMDSMetadata the probe would fail first and report no cloud.
  Fixture f;
  ScopedLogCapture log;
  EXPECT_THAT(retrieveAzureMetadata(Context::Background(), f.endpoints),
              testutil::HasMessage(StartsWith("failed to query Azure IMDS: ")));
}

TEST_F(CloudTest, GCP) {
  auto srv = Serve(json::array({
      Route("/computeMetadata/v1/", {Answer(200, "instance/\nproject/\n")}),
      Route("/computeMetadata/v1/instance/id", {Answer(200, "4520031799277581759\n")}),
      Route("/computeMetadata/v1/instance/machine-type", {Answer(200, "projects/123/machineTypes/e2-standard-4")}),
      Route("/computeMetadata/v1/instance/zone", {Answer(200, "projects/123/zones/us-central1-a")}),
      Route("/computeMetadata/v1/instance/name", {Answer(200, "vm-1")}),
      Route("/computeMetadata/v1/project/project-id", {Answer(200, "my-proj")}),
      Route("/computeMetadata/v1/project/numeric-project-id", {Answer(200, "123")}),
  }));
  ASSERT_TRUE(srv);
  Fixture f;
  f.endpoints.GCPBaseURL = srv->URL();
  ScopedLogCapture log;
  // The fixture's maker client answers 404 and its Azure port is closed, so detection passes both
  // before it reaches GCP.
  auto m = RetrieveIMDSMetadata(false, f.endpoints);
  ASSERT_THAT(m, testutil::IsOk());
  EXPECT_EQ(m->Cloud, CloudProvider::GCP);
  // The served ID ends in a newline, which must not reach the record.
  EXPECT_EQ(m->InstanceID, "4520031799277581759");
  // Machine type and zone arrive as resource paths and are cut to their last segment:
  // "projects/123/machineTypes/e2-standard-4" becomes "e2-standard-4".
  EXPECT_EQ(m->InstanceType, "e2-standard-4");
  EXPECT_EQ(m->InstanceLocation, "us-central1-a");
  ASSERT_TRUE(m->GCPData);
  EXPECT_EQ(m->GCPData->InstanceName, "vm-1");
  EXPECT_EQ(m->GCPData->ProjectID, "my-proj");
  EXPECT_EQ(m->GCPData->NumericProjectID, "123");
  // The loop takes in the probe as well as the six key requests.
  for (const auto& r : srv->Requests()) EXPECT_EQ(wexby::testkit::HeaderOf(r, "Metadata-Flavor"), "Google");
  EXPECT_THAT(log->Warnings(), IsEmpty());
  EXPECT_THAT(log->Debugs(), Contains("Retrieved GCP metadata: instance_id=4520031799277581759, zone=us-central1-a"));
}

// A name server that never answers: the lookup is held until the test ends.
struct SilentResolver {
  // Kept apart from the resolver object because a lookup abandoned at its deadline may still be
  // running when the test's own objects are gone.
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    bool answered = false;
    int asked = 0;
  };
  std::shared_ptr<state> st = std::make_shared<state>();
  HostLookup lookup() const {
    // The lambda takes its own reference to the state and not this, so a lookup that outlives the
    // SilentResolver still has a valid mutex and flags.
    auto s = st;
    return [s](const std::string&) -> Result<std::vector<std::string>> {
      std::unique_lock<std::mutex> lock(s->mu);
      ++s->asked;
      // Waiting gives up the lock, so answered() and the destructor can take it meanwhile. The
      // predicate covers spurious wakeups and a release that came before the wait; the 60 seconds
      // only cap a lookup that is not released.
      s->cv.wait_for(lock, std::chrono::seconds(60), [&] { return s->released; });
      s->answered = true;
      return Error::New("no answer");
    };
  }
  bool answered() const {
    std::lock_guard<std::mutex> lock(st->mu);
    return st->answered;
  }
  // Wakes a lookup that is still waiting, so its task ends soon after the test and not at the
  // 60-second cap.
  ~SilentResolver() {
    std::lock_guard<std::mutex> lock(st->mu);
    st->released = true;
    st->cv.notify_all();
  }
};

TEST(BoundedLookup, ASilentNameServerDoesNotHoldTheCallPastItsDeadline) {
  SilentResolver dns;
  auto r = lookupWithin(dns.lookup(), "metadata.google.internal",
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  EXPECT_THAT(r, testutil::HasMessage("i/o timeout"));
  // The flag is set only when the lookup finishes. Still false here, it proves that the call
  // returned at its 200 ms deadline while the resolver was held.
  EXPECT_FALSE(dns.answered()) << "the call waited for the resolver";

  // With several addresses the first is taken. The 30-second deadline is far beyond what this
  // lookup needs, so a slow machine doesn't turn it into a timeout.
  auto found = lookupWithin([](const std::string&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1", "::1"};
  }, "x", std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_THAT(found, testutil::IsOk());
  EXPECT_EQ(*found, "127.0.0.1");
}

TEST(BoundedLookup, AnEarlyLookupIsAskedOnceAndAnsweredFromItsStart) {
  // Atomic and shared, because the lookup runs on a task of its own and must own what it uses.
  auto calls = std::make_shared<std::atomic<int>>(0);
  HostLookup counting = [calls](const std::string& h) -> Result<std::vector<std::string>> {
    ++*calls;
    if (h == "other") return std::vector<std::string>{"10.9.9.9"};
    return std::vector<std::string>{"127.0.0.9"};
  };
  // The lookup starts here, before anyone asks for the result; both calls below for the same name
  // are answered from it, so the count stays at 1.
  HostLookup early = startLookup(counting, "metadata.google.internal");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  EXPECT_EQ(*lookupWithin(early, "metadata.google.internal", deadline), "127.0.0.9");
  EXPECT_EQ(*lookupWithin(early, "metadata.google.internal", deadline), "127.0.0.9");
  EXPECT_EQ(calls->load(), 1);
  // The early result belongs to one name only. Another name goes to the underlying lookup, which
  // brings the count to 2.
  EXPECT_EQ(*lookupWithin(early, "other", deadline), "10.9.9.9");
  EXPECT_EQ(calls->load(), 2);
}

TEST(BoundedLookup, TheGCPProbeIsBoundedWithTheNameLookup) {
  SilentResolver dns;
  Fixture f;
  // A host name in place of the fixture's numeric address, so the probe depends on the resolver.
  f.endpoints.GCPBaseURL = "http://metadata.google.internal";
  // The 200 ms cover the lookup and the request together; a bound on the request alone would leave
  // the probe waiting for the resolver.
  f.endpoints.NewHTTPClient = [&] { return newMetadataHTTPClient(std::chrono::milliseconds(200), dns.lookup()); };
  ScopedLogCapture log;
  EXPECT_FALSE(isGCP(Context::Background(), f.endpoints));
  EXPECT_FALSE(dns.answered()) << "the probe waited for the resolver";
  EXPECT_EQ(dns.st->asked, 1);
  EXPECT_THAT(log->Debugs(), ElementsAre("GCP IMDS not available"));
}

TEST_F(CloudTest, ANameIsLookedUpAndTheRequestKeepsItAsItsHost) {
  auto srv = Serve(json::array({Route("/computeMetadata/v1/", {Answer(200, "instance/\n")})}));
  ASSERT_TRUE(srv);
  Fixture f;
  // The name is resolved by the lookup given below, which sends it to the loopback server; the
  // port has to be the server's own.
  std::string host = "metadata.test:" + std::to_string(srv->Port());
  f.endpoints.GCPBaseURL = "http://" + host;
  std::vector<std::string> asked;
  f.endpoints.NewHTTPClient = [&] {
    return newMetadataHTTPClient(std::chrono::seconds(5), [&asked](const std::string& h) -> Result<std::vector<std::string>> {
      asked.push_back(h);
      return std::vector<std::string>{"127.0.0.1"};
    });
  };
  EXPECT_TRUE(isGCP(Context::Background(), f.endpoints));
  // The lookup receives the bare name, without the port, and is asked once for the one request.
  EXPECT_THAT(asked, ElementsAre("metadata.test"));
  auto requests = srv->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(wexby::testkit::HeaderOf(requests[0], "Host"), host);
}

// The probe's 200 alone decides the provider. Each key after it is optional, so six 404s give six
// warnings in request order and a successful record with empty fields.
TEST_F(CloudTest, GCPFailingEveryKeyIsStillGCP) {
  auto srv = Serve(json::array({Route("/computeMetadata/v1/", {Answer(200)})}));
  ASSERT_TRUE(srv);
  Fixture f;
  f.endpoints.GCPBaseURL = srv->URL();
  ScopedLogCapture log;
  auto m = RetrieveIMDSMetadata(false, f.endpoints);
  ASSERT_THAT(m, testutil::IsOk());
  EXPECT_EQ(m->Cloud, CloudProvider::GCP);
  // Joining the strings checks at once that each of them is empty.
  EXPECT_EQ(m->InstanceID + m->InstanceType + m->InstanceLocation, "");
  EXPECT_EQ(m->GCPData->ProjectID + m->GCPData->NumericProjectID + m->GCPData->InstanceName, "");
  EXPECT_THAT(log->Warnings(),
              ElementsAre("Failed to retrieve GCP instance ID: GCP IMDS returned status 404 for instance/id",
                          "Failed to retrieve GCP machine type: GCP IMDS returned status 404 for instance/machine-type",
                          "Failed to retrieve GCP zone: GCP IMDS returned status 404 for instance/zone",
                          "Failed to retrieve GCP instance name: GCP IMDS returned status 404 for instance/name",
                          "Failed to retrieve GCP project ID: GCP IMDS returned status 404 for project/project-id",
                          "Failed to retrieve GCP numeric project ID: GCP IMDS returned status 404 for "
                          "project/numeric-project-id"));
}

TEST_F(CloudTest, RequestsNeverGoThroughAProxy) {
  std::string deadProxy = "http://127.0.0.1:" + std::to_string(wexby::testkit::ClosedPort());
  // The proxy variables point at a dead port, so a request that honoured them would fail. The
  // exemption variables are cleared, or an inherited one covering loopback could let the test pass
  // without proving anything.
  testutil::ScopedEnv a("http_proxy", deadProxy.c_str()), b("HTTP_PROXY", deadProxy.c_str()),
      c("all_proxy", deadProxy.c_str()), d("no_proxy", nullptr), e("NO_PROXY", nullptr);
  auto srv = Serve(json::array({Route("/metadata/instance", {Answer(200, "{}")})}));
  ASSERT_TRUE(srv);
  Fixture f;
  f.endpoints.AzureBaseURL = srv->URL();
  EXPECT_TRUE(isAzure(Context::Background(), f.endpoints));
  EXPECT_EQ(srv->Requests().size(), 1u);
}

TEST_F(CloudTest, EveryRequestIsBounded) {
  // The answer comes after 3000 ms against a 200 ms timeout, so the probe has to give up first. A
  // timeout is logged just like a refused connection.
  auto srv = Serve(json::array({Route("/metadata/instance", {json{{"status", 200}, {"delay_ms", 3000}}})}));
  ASSERT_TRUE(srv);
  Fixture f;
  f.endpoints.AzureBaseURL = srv->URL();
  f.endpoints.Timeout = std::chrono::milliseconds(200);
  ScopedLogCapture log;
  EXPECT_FALSE(isAzure(Context::Background(), f.endpoints));
  EXPECT_THAT(log->Debugs(), ElementsAre("Azure IMDS not available"));
}

TEST(CloudHelpers, LastSegment) {
  EXPECT_EQ(extractLastSegment("projects/123/machineTypes/e2-standard-4"), "e2-standard-4");
  EXPECT_EQ(extractLastSegment("plain"), "plain");
  // A trailing slash leaves nothing after it, so the result is empty and not the segment before.
  EXPECT_EQ(extractLastSegment("trailing/"), "");
}

}  // namespace
}  // namespace kestrix::artifacts::localhost::metadata
