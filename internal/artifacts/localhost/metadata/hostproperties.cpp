/*
 * Flattens a host record into an ordered list of named text properties.
 * ConvertHostMetadataToArtifactProperties fixes the order and moves the list through the cloud and
 * port helpers, which append to it and hand it back. Each value passes through add, which skips
 * empty text, so an unknown fact leaves no entry at all.
 */
#include "internal/artifacts/localhost/metadata/hostproperties.h"

#include <algorithm>

#include "internal/common/format.h"

namespace kestrix::artifacts::localhost::metadata {

namespace {

using properties::Property;

void add(std::vector<Property>& list, std::string name, const std::string& value) {
  if (!value.empty()) list.push_back(Property{std::move(name), value});
}

// One address: "ipv4"; several: "ipv4:0", "ipv4:1", ... (an empty one keeps its place).
void addAddresses(std::vector<Property>& list, const std::string& prefix, const std::vector<std::string>& addrs) {
  if (addrs.size() == 1) {
    add(list, prefix, addrs[0]);
    return;
  }
  for (size_t i = 0; i < addrs.size(); ++i) add(list, prefix + ":" + std::to_string(i), addrs[i]);
}

}  // namespace

// Details are chosen by which data pointer is set, not by m.Cloud. Two of the blocks write the
// same name, instance_partition, so a record should carry the data of one provider only.
std::vector<Property> ConvertIMDSMetadataToProperties(std::vector<Property> list, const IMDSMetadata& m) {
  add(list, kCloudPrefix + "provider", String(m.Cloud));
  add(list, kCloudPrefix + "instance_id", m.InstanceID);
  add(list, kCloudPrefix + "instance_type", m.InstanceType);
  add(list, kCloudPrefix + "instance_location", m.InstanceLocation);
  if (m.ZELData) {
    add(list, kCloudPrefix + "instance_partition", m.ZELData->Partition);
    add(list, kCloudPrefix + "account_id", m.ZELData->AccountID);
    add(list, kCloudPrefix + "resource_type", m.ZELData->ResourceType);
  }
  if (m.AzureData) {
    add(list, kCloudPrefix + "instance_partition", m.AzureData->Partition);
    add(list, kCloudPrefix + "subscription_id", m.AzureData->SubscriptionID);
    add(list, kCloudPrefix + "resource_group", m.AzureData->ResourceGroup);
    add(list, kCloudPrefix + "tenant_id", m.AzureData->TenantID);
    add(list, kCloudPrefix + "vm_id", m.AzureData->VMId);
  }
  if (m.GCPData) {
    add(list, kCloudPrefix + "project_id", m.GCPData->ProjectID);
    add(list, kCloudPrefix + "numeric_project_id", m.GCPData->NumericProjectID);
    add(list, kCloudPrefix + "instance_name", m.GCPData->InstanceName);
  }
  return list;
}

std::vector<Property> appendOpenPortProperties(std::vector<Property> list, const std::vector<openPort>& ports) {
  // A copy is sorted because the input is const. The sort is stable, so entries with equal port
  // and protocol keep their incoming order.
  std::vector<openPort> sorted = ports;
  std::stable_sort(sorted.begin(), sorted.end(), [](const openPort& a, const openPort& b) {
    // Ports compare as numbers, which puts 80 before 443; as text they would come out the other
    // way round.
    if (a.Port != b.Port) return a.Port < b.Port;
    return a.Protocol < b.Protocol;
  });
  for (const auto& p : sorted) {
    std::string value = p.Address;
    // Without a positive PID only the address is written and the command is ignored, even if one
    // is set.
    if (p.PID > 0) {
      value += Sprintf(" (PID: %d)", p.PID);
      if (!p.Command.empty()) value += Sprintf(" [%s]", p.Command);
    }
    add(list, Sprintf("%s%d:%s", kHostPrefix + "open_port:", p.Port, p.Protocol), value);
  }
  return list;
}

std::vector<Property> ConvertHostMetadataToArtifactProperties(const HostMetadata& host) {
  std::vector<Property> list;
  add(list, kHostPrefix + "hostname", host.Hostname);
  add(list, kHostPrefix + "kernel_name", host.KernelName);
  add(list, kHostPrefix + "kernel_version", host.KernelVersion);
  add(list, kHostPrefix + "cpu_architecture", host.CPUArch);
  // The provider is the gate: with None, cloud fields that happen to be filled are not written.
  if (host.IMDS.Cloud != CloudProvider::None) list = ConvertIMDSMetadataToProperties(std::move(list), host.IMDS);
  const SystemMetadata& sys = host.System;
  add(list, kHostPrefix + "bootdisk_id", sys.BootDiskID);
  add(list, kHostPrefix + "boot_id", sys.BootID);
  add(list, kHostPrefix + "boot_time", sys.BootTime);
  // Sorting a copy by name makes the output independent of the order in which the interfaces were
  // listed.
  std::vector<NetworkInterface> ifaces = sys.NetworkInterfaces;
  std::stable_sort(ifaces.begin(), ifaces.end(),
                   [](const NetworkInterface& a, const NetworkInterface& b) { return a.Name < b.Name; });
  for (const auto& i : ifaces) {
    const std::string prefix = kHostPrefix + "network_interfaces:" + i.Name + ":";
    add(list, prefix + "hardware", i.Hardware);
    addAddresses(list, prefix + "ipv4", i.IPv4);
    addAddresses(list, prefix + "ipv6", i.IPv6);
  }
  add(list, kHostPrefix + "system_id", sys.SystemID);
  add(list, kHostPrefix + "system_serial", sys.SystemSerial);
  list = appendOpenPortProperties(std::move(list), sys.OpenPorts);
  for (const auto& [key, value] : sys.Tags) add(list, kHostPrefix + "kestrix_tag:" + key, value);
  return list;
}

}  // namespace kestrix::artifacts::localhost::metadata
