// The algorithms an SSH link offers from ssh.legacy_algorithms and the Host blocks of an
// OpenSSH client configuration, what a key exchange without a common algorithm says, and the
// journal's one warning per device that uses SHA-1. (Links to a real OpenSSH server that
// offers only older algorithms: tests/device/openssh_test.cpp.)
#include "platform/ssh_config.h"

#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

// Both lists are compared as exact strings, so they pin the order of preference as well as the
// names. A change to the defaults has to be mirrored here.
const char* const kModernKex =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group14-sha256";
const char* const kModernCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,"
    "aes128-ctr";

TEST(SshConfig, HostBlocksAndTheFourFormsOfAList) {
  // The order of lines matters: core-7 matches the first Host block and the second, while core-new
  // is shut out of the first and matches only the last.
  const std::string conf =
      "# switches that only speak the old ways\n"
      "KexAlgorithms=+diffie-hellman-group1-sha1\n"  // before any Host: every host
      "Host core-* !core-new \"edge 9\"\n"
      "  Ciphers ^aes*-cbc\n"
      "  HostKeyAlgorithms ssh-rsa\n"
      "  StrictHostKeyChecking no\n"
      "Host core-7\n"
      "  Ciphers aes128-ctr\n"  // a second value: the first one stands
      "  MACs -hmac-sha2-512*\n"
      "Match host core-new\n"
      "  Ciphers 3des-cbc\n"
      "Host CORE-NEW\n"
      "  MACs +hmac-sha1\n";
  TestSupport::TempFolder dir;
  TestSupport::WriteFile(dir / "config", conf);
  Platform::tSshSettings ssh;
  ssh.sConfigFile = dir / "config";

  const Platform::tSshAlgorithms core7 = Platform::SshAlgorithmsFor(ssh, "core-7");
  EXPECT_EQ(core7.sKex, std::string(kModernKex) + ",diffie-hellman-group1-sha1");
  // The wildcard picks the three AES CBC names but not 3des-cbc, and ^ puts them ahead of the
  // defaults.
  EXPECT_EQ(core7.sCiphers, std::string("aes256-cbc,aes192-cbc,aes128-cbc,") + kModernCiphers);
  // A list without a sign replaces the defaults entirely.
  EXPECT_EQ(core7.sHostKeys, "ssh-rsa");
  // The pattern removes hmac-sha2-512 and its etm variant, leaving two of the four default MACs.
  EXPECT_EQ(core7.sMacs, "hmac-sha2-256-etm@openssh.com,hmac-sha2-256");

  const Platform::tSshAlgorithms coreNew = Platform::SshAlgorithmsFor(ssh, "core-new");
  // An empty list means that nothing was configured and the defaults stay.
  EXPECT_EQ(coreNew.sCiphers, "") << "excluded by !core-new; Match blocks are not followed";
  EXPECT_EQ(coreNew.sHostKeys, "");
  // Host CORE-NEW applies to core-new, so case is ignored in host patterns.
  EXPECT_EQ(
      coreNew.sMacs,
      "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1");
  // The quotes keep the space inside one pattern.
  EXPECT_EQ(Platform::SshAlgorithmsFor(ssh, "edge 9").sHostKeys, "ssh-rsa");

  // ssh.legacy_algorithms: the older ones after the modern ones, for a host no block names.
  ssh.bLegacyAlgorithms = true;
  // The line ahead of the first Host still applies to this address. Both it and the setting add
  // diffie-hellman-group1-sha1, yet the name must appear only once.
  const Platform::tSshAlgorithms other = Platform::SshAlgorithmsFor(ssh, "10.0.0.1");
  EXPECT_EQ(other.sKex,
            std::string(kModernKex) +
                ",diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1");
  EXPECT_EQ(other.sCiphers, std::string(kModernCiphers) + ",aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc");
  EXPECT_TRUE(other.sHostKeys.ends_with(",rsa-sha2-256,ssh-rsa")) << other.sHostKeys;

  // No file, no setting: every list left at the defaults.
  ssh = {};
  // A missing file counts as an empty one and is no error.
  ssh.sConfigFile = dir / "missing";
  const Platform::tSshAlgorithms none = Platform::SshAlgorithmsFor(ssh, "core-7");
  EXPECT_EQ(none.sKex + none.sHostKeys + none.sCiphers + none.sMacs, "");
}

TEST(SshConfig, AKeyExchangeWithoutACommonAlgorithmNamesTheOfferAndTheSettings) {
  Platform::tSshSettings ssh;
  ssh.sConfigFile = "/home/ops/.ssh/config";
  // The message is built from libssh's error text: the method named there selects the wording and
  // the OpenSSH keyword, and the server's bracketed list supplies the names.
  const std::string text = Platform::KexFailureText(
      "sw1:22",
      "kex error : no match for method server host key algo: server [ssh-rsa], client "
      "[ssh-ed25519,rsa-sha2-512,rsa-sha2-256]",
      ssh);
  EXPECT_EQ(
      text,
      "Key exchange with sw1:22 failed: the device offers only the host key algorithms ssh-rsa, older "
      "algorithms that are off by default (ssh-rsa rest on SHA-1 or CBC). Allow them for every device with "
      "ssh.legacy_algorithms = true (LARKSPAN_SSH_LEGACY_ALGORITHMS=true), or for this device alone with "
      "\"HostKeyAlgorithms +ssh-rsa\" in a Host block of /home/ops/.ssh/config (ssh.config_file)");
  EXPECT_EQ(Platform::KexFailureText(
                "sw1:22",
                "kex error : no match for method kex algos: server "
                "[sntrup761x25519-sha512@openssh.com,kex-strict-s-v00@openssh.com], client [x]",
                ssh),
            "Key exchange with sw1:22 failed: the device offers only the key exchange methods "
            "sntrup761x25519-sha512@openssh.com, none of which Larkspan can use");
  // An error of another kind gives an empty text, which tells it apart from a failed negotiation.
  EXPECT_EQ(Platform::KexFailureText("sw1:22", "Socket error: Connection reset by peer", ssh), "");
}

TEST(SshConfig, TheJournalNamesEachDeviceThatUsesSha1Once) {
  TestSupport::RecordingEventLog events;
  // The returned function remembers which devices it has reported, so the calls below must share
  // this one object.
  const auto tell = Platform::Sha1Journal(events);
  EXPECT_EQ(Platform::Sha1Algorithms("curve25519-sha256", "ssh-ed25519", "hmac-sha2-256", "hmac-sha2-256"),
            "");
  // The last two arguments are both MACs, and the same name in both is listed once.
  const std::string uses =
      Platform::Sha1Algorithms("diffie-hellman-group14-sha1", "ssh-rsa", "hmac-sha1", "hmac-sha1");
  EXPECT_EQ(uses, "key exchange diffie-hellman-group14-sha1, host key ssh-rsa, MAC hmac-sha1");
  tell("sw1:22", uses);
  tell("sw1:22", uses);
  tell("sw2:22", "host key ssh-rsa");
  // Three calls leave two events. The check is an ASSERT because the lines below index into the
  // list.
  ASSERT_EQ(events.Events.size(), 2u);
  EXPECT_EQ(events.Events[0].wType, Platform::kEventWarning);
  EXPECT_EQ(events.Events[0].sSource, "Larkspan");
  // rfind with position 0 tests for a prefix, so the advice after the colon can change freely.
  EXPECT_EQ(events.Events[0].sText.rfind("The SSH link to sw1:22 uses SHA-1 (" + uses + "): ", 0), 0u);
  EXPECT_EQ(events.Events[1].sText.rfind("The SSH link to sw2:22 uses SHA-1 (host key ssh-rsa)", 0), 0u);
  events.bRefuse = true;
  // The device has to be a new one: a repeat of sw1:22 would be dropped before reaching the log,
  // and the refusal would go untested.
  EXPECT_NO_THROW(tell("sw3:22", uses));
}

}  // namespace
