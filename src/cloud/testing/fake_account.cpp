// lumarel-fake-account: the loopback fake of the account service as a
// program of its own, for the end-to-end journeys and for trying the
// program by hand (LUMAREL_API=<address>). Never shipped.
//
// It prints its address on the first line of standard output, then one line
// per answered request, "<method> <path> <status>", and one line per fault
// it finds in what the client sent, "fault: <text>". It serves until its
// standard input closes, so it ends with whoever started it.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>

#include "cloud/fake_service_testing.h"

namespace {

// The account's picture, served by the fake itself so that nothing leaves
// this computer.
constexpr const char* kAvatar =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)"
    R"(<rect width="64" height="64" fill="#3861f9"/><circle cx="32" cy="26" r="12" fill="#fff"/>)"
    R"(<path d="M10 60a22 22 0 0 1 44 0z" fill="#fff"/></svg>)";

}  // namespace

int main() {
  // Made before the fake, so that they outlive a request still answered
  // while it stops.
  std::mutex out_mu;
  size_t faults_told = 0;  // guarded by out_mu
  cloud::testing::FakeService fake;
  const std::string base = fake.Base();
  fake.Edit([&](cloud::testing::FakeService::Script& s) {
    s.account = R"({"id":"u-1","name":"Ada Lovelace","email":"ada@example.com","avatar":")" + base + R"(/avatar.svg"})";
    s.override_ = [](const httplib::Request& q, httplib::Response& r) {
      if (q.path != "/avatar.svg") return false;
      r.status = 200;
      r.set_content(kAvatar, "image/svg+xml");
      return true;
    };
    s.observe = [&](const httplib::Request& q, const httplib::Response& r) {
      auto faults = fake.Faults();
      std::lock_guard lock(out_mu);
      std::cout << q.method << ' ' << q.path << ' ' << r.status << '\n';
      for (; faults_told < faults.size(); ++faults_told) std::cout << "fault: " << faults[faults_told] << '\n';
      std::cout.flush();
    };
  });
  {
    std::lock_guard lock(out_mu);
    std::cout << base << std::endl;
  }
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}
