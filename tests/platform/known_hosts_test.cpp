// The known-hosts reader on texts of its own: which line names a host, what a bad line
// gives, and what trust-host --replace leaves of a line.
#include "platform/known_hosts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Platform::tKnownHostState;

// A key blob and its base64, as ssh-ed25519 keys have them (the type, then 32 bytes).
const std::string kKeyA = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
const std::string kKeyB = "AAAAC3NzaC1lZDI1NTE5AAAAIFUqUqdh2l9GKJlOMqqnkVzrm0SdG6UOoqKLsabgH5C9";

std::string Blob(const std::string& base64) { return *Platform::DecodeBase64(base64); }

TEST(KnownHosts, NamesMatchAsOpenSshMatchesThem) {
  // OpenSSH lower-cases a name; patterns take "*" and "?"; "|1|" is HMAC-SHA1 keyed with the
  // salt (this one of "sw1.example", made by ssh-keygen -H).
  const std::string hashed = "|1|CHIPvJDdT7nf0pEPTxirBeysxmo=|j9BDKLqBba4CyDyX0VFgxARdkn8=";
  struct Row {
    const char* host;
    std::string hosts;
    tKnownHostState state;
  } rows[] = {
      {"Sw1.Example", "sw1.example", tKnownHostState::khKnown},
      {"sw1.example", "SW1.EXAMPLE", tKnownHostState::khKnown},
      {"Sw1.Example", hashed, tKnownHostState::khKnown},
      {"sw2.example", hashed, tKnownHostState::khUnknown},
      {"sw1.example", "*.example,!sw2.example", tKnownHostState::khKnown},
      {"sw2.example", "*.example,!sw2.example", tKnownHostState::khUnknown},
      {"sw2.example", "!SW2.*,*", tKnownHostState::khUnknown},
      {"sw12.example", "sw?.example", tKnownHostState::khUnknown},
      {"[sw1]:2222", "[sw1]:2222", tKnownHostState::khKnown},
      {"sw1", "[sw1]:2222", tKnownHostState::khUnknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + " against " + row.hosts);
    const auto check =
        Platform::CheckKnownHost(row.hosts + " ssh-ed25519 " + kKeyA + "\n", "kh", row.host, Blob(kKeyA));
    EXPECT_EQ(check.State, row.state);
    EXPECT_TRUE(check.Warnings.empty());
  }
  // Another key of a host named: changed; revoked beats a plain line; a certificate authority
  // is no key of the host.
  EXPECT_EQ(Platform::CheckKnownHost("sw1 ssh-ed25519 " + kKeyB + "\n", "kh", "sw1", Blob(kKeyA)).State,
            tKnownHostState::khChanged);
  EXPECT_EQ(Platform::CheckKnownHost("sw1 ssh-ed25519 " + kKeyA + "\n@revoked * ssh-ed25519 " + kKeyA, "kh",
                                     "sw1", Blob(kKeyA))
                .State,
            tKnownHostState::khRevoked);
  EXPECT_EQ(Platform::CheckKnownHost("@cert-authority *.example ssh-ed25519 " + kKeyB + "\n", "kh",
                                     "sw1.example", Blob(kKeyA))
                .State,
            tKnownHostState::khCertAuthority);
}

TEST(KnownHosts, ABadLineIsSkippedWithItsNumber) {
  std::string text = "# comment\n\nsw1 ssh-ed25519 AAAA%%%\n\x01\x02\xff noise\nsw1 ssh-rsa " + kKeyA +
                     "\n@marker sw1 ssh-ed25519 " + kKeyA + "\r\nsw1 ssh-ed25519 " + kKeyA + "\r\n";
  auto check = Platform::CheckKnownHost(text, "/k/known_hosts", "sw1", Blob(kKeyA));
  EXPECT_EQ(check.State, tKnownHostState::khKnown);
  EXPECT_EQ(check.Warnings, (std::vector<std::string>{
                                "/k/known_hosts line 3: skipped, the key is not base64",
                                "/k/known_hosts line 4: skipped, not an entry (host names, key type and key)",
                                "/k/known_hosts line 5: skipped, the key is not one of its type",
                                "/k/known_hosts line 6: skipped, an unknown marker",
                            }));
  // Many bad lines give a bounded number of warnings.
  text.clear();
  for (size_t i = 0; i < Platform::kMaxKnownHostsWarnings + 5; ++i) text += "noise\n";
  check = Platform::CheckKnownHost(text, "kh", "sw1", Blob(kKeyA));
  EXPECT_EQ(check.State, tKnownHostState::khUnknown);
  ASSERT_EQ(check.Warnings.size(), Platform::kMaxKnownHostsWarnings + 1);
  EXPECT_EQ(check.Warnings.back(), "kh: 5 more lines skipped");
}

TEST(KnownHosts, ForgettingAHostTakesOnlyItsName) {
  const std::string key = " ssh-ed25519 " + kKeyA;
  const std::string hashed = "|1|CHIPvJDdT7nf0pEPTxirBeysxmo=|j9BDKLqBba4CyDyX0VFgxARdkn8=";
  struct Row {
    const char* name;
    std::string before, after;
  } rows[] = {
      {"its own line", "sw1.example" + key + "\n", ""},
      {"first of a list", "sw1.example,10.0.0.1" + key + " comment\n", "10.0.0.1" + key + " comment\n"},
      {"last of a list, in capitals", "10.0.0.1,SW1.Example" + key + "\n", "10.0.0.1" + key + "\n"},
      {"beside a negation only", "sw1.example,!sw2.example" + key + "\n", ""},
      {"hashed", hashed + key + "\n", ""},
      {"a wildcard, a marker and a comment stay",
       "*.example" + key + "\n@revoked sw1.example" + key + "\n# sw1.example\n",
       "*.example" + key + "\n@revoked sw1.example" + key + "\n# sw1.example\n"},
      {"other hosts stay", "sw2.example" + key + "\nnoise sw1.example\n",
       "sw2.example" + key + "\nnoise sw1.example\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Platform::ForgetKnownHost(row.before, "Sw1.Example"), row.after);
  }
}

TEST(KnownHosts, Base64) {
  EXPECT_EQ(Platform::DecodeBase64("TWFu"), "Man");
  EXPECT_EQ(Platform::DecodeBase64("TWE="), "Ma");
  EXPECT_EQ(Platform::DecodeBase64("TWE"), "Ma");
  EXPECT_EQ(Platform::DecodeBase64("TQ=="), "M");
  EXPECT_EQ(Platform::DecodeBase64(""), "");
  for (const char* bad : {"T", "TQ===", "TW-u", "TW u", "T=Fu"})
    EXPECT_FALSE(Platform::DecodeBase64(bad)) << bad;
}

}  // namespace
