// The settings of who may look: ListenAddress, AllowFrom, ServerNames, WebUsers, WebPublic, Peers and TLS.
#include "service/module/access_settings.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/dotted_address.h"
#include "common/fields.h"
#include "common/text.h"
#include "service/settings_section.h"

namespace flowkeeper {

namespace {

namespace ip = boost::asio::ip;

// The items of a comma-separated setting, without the blanks around them; empty items left out.
std::vector<std::string> Items(const common::IniFile& file, std::string_view key) {
  const std::string list = file.ReadString(kSettingsSection, key, "");
  std::vector<std::string> items;
  const int count = common::CountFields(list, ',');
  for (int i = 0; i < count; ++i) {
    const std::string_view item = common::TrimBlanks(common::ExtractField(list, ',', i));
    if (!item.empty()) items.emplace_back(item);
  }
  return items;
}

std::runtime_error Bad(std::string_view key, const std::string& reason) {
  return std::runtime_error("The setting " + std::string(key) + " cannot be used: " + reason);
}

ip::address ListenAddress(const std::string& text) {
  if (const std::optional<std::uint32_t> v4 = common::ParseDottedAddress(text)) return ip::address_v4(*v4);
  boost::system::error_code error;
  const ip::address_v6 v6 = ip::make_address_v6(text, error);
  if (error) throw Bad("ListenAddress", "\"" + text + "\" is not an address like 127.0.0.1 or ::1");
  return v6;
}

std::vector<ip::address> ListenAddresses(const common::IniFile& file) {
  std::vector<ip::address> addresses;
  for (const std::string& item : Items(file, "ListenAddress")) addresses.push_back(ListenAddress(item));
  if (addresses.empty()) addresses.emplace_back(ip::address_v4::any());
  return addresses;
}

AllowList ReadAllowList(const common::IniFile& file) {
  std::vector<NetworkPrefix> networks;
  for (const std::string& item : Items(file, "AllowFrom")) {
    try {
      networks.push_back(NetworkPrefix::Parse(item));
    } catch (const std::invalid_argument& error) {
      throw Bad("AllowFrom", error.what());
    }
  }
  return AllowList(std::move(networks));
}

// Throws when no client that can reach any of `addresses` is in `allow`.
void CheckSomeoneAllowed(const std::vector<ip::address>& addresses, const AllowList& allow) {
  const bool dual_stack = std::none_of(addresses.begin(), addresses.end(), [](const ip::address& a) { return a.is_v4(); });
  const bool someone = std::any_of(addresses.begin(), addresses.end(), [&](const ip::address& address) {
    return allow.AdmitsSomeOf(NetworkPrefix::ClientsOf(address, dual_stack && address.is_unspecified()));
  });
  if (someone) return;
  std::string listened;
  for (const ip::address& address : addresses) listened += (listened.empty() ? "" : ", ") + address.to_string();
  throw Bad("AllowFrom", "it admits no client that can reach the address listened on (" + listened +
                             "; setting ListenAddress)");
}

std::vector<std::string> PublicPaths(const common::IniFile& file) {
  std::vector<std::string> paths = Items(file, "WebPublic");
  for (const std::string& path : paths) {
    if (path.front() != '/' || path.find('?') != std::string::npos) {
      throw Bad("WebPublic", "\"" + path + "\" is not a path like /metrics");
    }
  }
  return paths;
}

bool ReadPeers(const common::IniFile& file) {
  const std::string value(common::TrimBlanks(file.ReadString(kSettingsSection, "Peers", "Yes")));
  if (common::EqualsIgnoreCase(value, "Yes") || value == "1" || value.empty()) return true;
  if (common::EqualsIgnoreCase(value, "No") || value == "0") return false;
  throw Bad("Peers", "\"" + value + "\" is neither Yes nor No");
}

// TlsCertificate and TlsKey, both or neither; the files read and checked now.
std::shared_ptr<TlsFiles> ReadTls(const common::IniFile& file) {
  const std::string certificate(common::TrimBlanks(file.ReadString(kSettingsSection, "TlsCertificate", "")));
  const std::string key(common::TrimBlanks(file.ReadString(kSettingsSection, "TlsKey", "")));
  if (certificate.empty() && key.empty()) return nullptr;
  if (certificate.empty() || key.empty()) {
    throw Bad(certificate.empty() ? "TlsCertificate" : "TlsKey",
              "TLS needs both TlsCertificate and TlsKey (PEM files)");
  }
  return std::make_shared<TlsFiles>(certificate, key);
}

bool AllLoopback(const std::vector<ip::address>& addresses) {
  return std::all_of(addresses.begin(), addresses.end(), [](const ip::address& a) { return a.is_loopback(); });
}

}  // namespace

AccessSettings AccessSettings::Read(const common::IniFile& file) {
  AccessSettings settings;
  AccessRules& rules = settings.Rules;
  rules.ListenAddresses = ListenAddresses(file);
  rules.Allow = ReadAllowList(file);
  CheckSomeoneAllowed(rules.ListenAddresses, rules.Allow);
  rules.CheckHost = true;
  rules.ServerNames = Items(file, "ServerNames");
  try {
    rules.Users = std::make_shared<const WebUsers>(WebUsers::Parse(file.ReadString(kSettingsSection, "WebUsers", "")));
  } catch (const std::invalid_argument& error) {
    throw Bad("WebUsers", error.what());
  }
  rules.PublicPaths = PublicPaths(file);
  settings.KeepPeers = ReadPeers(file);
  rules.Tls = ReadTls(file);
  if (!rules.Users->Empty() && rules.Tls == nullptr && !AllLoopback(rules.ListenAddresses)) {
    settings.ClearPasswordWarning =
        "Warning: WebUsers is set but the pages are served over plain HTTP on a network address: passwords "
        "cross the network readable by anyone on the way";
  }
  return settings;
}

}  // namespace flowkeeper
