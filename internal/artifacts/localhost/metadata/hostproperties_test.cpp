/*
 * Checks the names, values and order of the properties made from a host record. The tests fill
 * records by hand, convert them, and compare the whole list through Short, so an extra, missing or
 * misplaced property fails. Empty fields are scattered through the inputs to show that they leave
 * no trace in the output.
 */
#include "internal/artifacts/localhost/metadata/hostproperties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrix::artifacts::localhost::metadata {
namespace {

using properties::Property;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Property names without the common prefix, as "name=value".
std::vector<std::string> Short(const std::vector<Property>& props) {
  std::vector<std::string> out;
  // The prefix is cut by length without checking that it is there. A name shorter than the prefix
  // would make substr throw.
  for (const auto& p : props) out.push_back(p.Name.substr(properties::kPrefix.size()) + "=" + p.Value);
  return out;
}

TEST(HostProperties, OrderAndNames) {
  HostMetadata h;
  h.Hostname = "web-1";
  h.KernelName = "Linux";
  h.KernelVersion = "6.1.0-18-amd64";
  h.CPUArch = "x86_64";
  h.IMDS.Cloud = CloudProvider::GCP;
  h.IMDS.InstanceID = "42";
  // The empty middle field is the numeric project id, so no numeric_project_id is expected between
  // project_id and instance_name.
  h.IMDS.GCPData = std::make_shared<GCPMetadata>(GCPMetadata{"proj", "", "vm-1"});
  h.System.BootID = "b-id";
  h.System.BootTime = "2024-05-01T09:30:00Z";
  // The interfaces are given out of name order and must come out as docker0, eth0, eth1. docker0
  // has an empty first address, so its only IPv4 property is "ipv4:1". eth0 has one IPv4 address
  // without an index and two IPv6 addresses with one.
  h.System.NetworkInterfaces = {{"eth1", {"10.0.0.2"}, {}, ""},
                                {"eth0", {"10.0.0.1"}, {"fe80::1", "2001:db8::1"}, "02:00:00:00:00:01"},
                                {"docker0", {"", "172.17.0.1"}, {}, "02:42:00:00:00:00"}};
  h.System.SystemSerial = "SN1";
  // The two entries for 443 differ only by protocol in their sort key, so tcp must come before
  // tcp6. The tcp6 entry names nginx but has PID 0, so just "::" is expected. PID 900 has no
  // command and gets no brackets.
  h.System.OpenPorts = {{443, "tcp6", "::", 0, "nginx"},
                        {22, "tcp", "0.0.0.0", 812, "sshd"},
                        {443, "tcp", "0.0.0.0", 900, ""},
                        {80, "tcp", "127.0.0.1", 0, ""}};
  // The "empty" tag must vanish here, although the tag collector accepts empty values.
  h.System.Tags = {{"team", "core"}, {"empty", ""}};
  EXPECT_THAT(Short(ConvertHostMetadataToArtifactProperties(h)),
              ElementsAre("metadata:host:hostname=web-1", "metadata:host:kernel_name=Linux",
                          "metadata:host:kernel_version=6.1.0-18-amd64", "metadata:host:cpu_architecture=x86_64",
                          "metadata:imds:provider=gcp", "metadata:imds:instance_id=42",
                          "metadata:imds:project_id=proj", "metadata:imds:instance_name=vm-1",
                          "metadata:host:boot_id=b-id", "metadata:host:boot_time=2024-05-01T09:30:00Z",
                          "metadata:host:network_interfaces:docker0:hardware=02:42:00:00:00:00",
                          "metadata:host:network_interfaces:docker0:ipv4:1=172.17.0.1",
                          "metadata:host:network_interfaces:eth0:hardware=02:00:00:00:00:01",
                          "metadata:host:network_interfaces:eth0:ipv4=10.0.0.1",
                          "metadata:host:network_interfaces:eth0:ipv6:0=fe80::1",
                          "metadata:host:network_interfaces:eth0:ipv6:1=2001:db8::1",
                          "metadata:host:network_interfaces:eth1:ipv4=10.0.0.2", "metadata:host:system_serial=SN1",
                          "metadata:host:open_port:22:tcp=0.0.0.0 (PID: 812) [sshd]",
                          "metadata:host:open_port:80:tcp=127.0.0.1",
                          "metadata:host:open_port:443:tcp=0.0.0.0 (PID: 900)",
                          "metadata:host:open_port:443:tcp6=::", "metadata:host:kestrix_tag:team=core"));
}

TEST(HostProperties, NoCloudNoFacts) {
  HostMetadata h;
  EXPECT_THAT(ConvertHostMetadataToArtifactProperties(h), IsEmpty());
  // A provider is needed for any cloud property.
  h.IMDS.InstanceID = "i-1";
  // Cloud was never set, so the instance id has to be ignored.
  EXPECT_THAT(ConvertHostMetadataToArtifactProperties(h), IsEmpty());
}

TEST(CloudProperties, PerProvider) {
  IMDSMetadata zel;
  zel.Cloud = CloudProvider::ZEL;
  zel.InstanceID = "i-0abc";
  zel.InstanceType = "m5.large";
  zel.ZELData = std::make_shared<ZELMetadata>(ZELMetadata{"zel", "", "krv:instance"});
  // The list passed in already holds a hostname, which must stay first with the cloud properties
  // after it. The empty account id gives no property.
  EXPECT_THAT(Short(ConvertIMDSMetadataToProperties({{kHostPrefix + "hostname", "h"}}, zel)),
              ElementsAre("metadata:host:hostname=h", "metadata:imds:provider=zel", "metadata:imds:instance_id=i-0abc",
                          "metadata:imds:instance_type=m5.large", "metadata:imds:instance_partition=zel",
                          "metadata:imds:resource_type=krv:instance"));
  IMDSMetadata az;
  az.Cloud = CloudProvider::Azure;
  az.InstanceLocation = "eastus-2";
  // The fourth field, the tenant id, is empty, so resource_group is followed directly by vm_id.
  az.AzureData = std::make_shared<AzureMetadata>(AzureMetadata{"AzurePublicCloud", "sub", "rg", "", "vm"});
  EXPECT_THAT(Short(ConvertIMDSMetadataToProperties({}, az)),
              ElementsAre("metadata:imds:provider=azure", "metadata:imds:instance_location=eastus-2",
                          "metadata:imds:instance_partition=AzurePublicCloud", "metadata:imds:subscription_id=sub",
                          "metadata:imds:resource_group=rg", "metadata:imds:vm_id=vm"));
}

TEST(CloudProperties, ProviderTexts) {
  EXPECT_EQ(String(CloudProvider::None), "");
  EXPECT_EQ(String(CloudProvider::ZEL), "zel");
  EXPECT_EQ(String(CloudProvider::Azure), "azure");
  EXPECT_EQ(String(CloudProvider::GCP), "gcp");
  // A value outside the enumeration gives empty text. The conversion would then leave out the
  // provider property, because empty values are skipped.
  EXPECT_EQ(String(static_cast<CloudProvider>(9)), "");
}

}  // namespace
}  // namespace kestrix::artifacts::localhost::metadata
