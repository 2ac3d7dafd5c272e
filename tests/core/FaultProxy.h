#pragma once

#include <string>
#include <vector>

namespace plovex::test {

// The tests' fault proxy (plovex-fault-proxy) in front of a test gateway on
// 127.0.0.1, as a child process that ends with this object. Each fault is
// "PREFIX,WHICH,MODE" (see tests/tools/FaultProxy.cpp), e.g.
// "/sms/send,2,close": the second send is forwarded, and its connection is
// then closed without an answer. A Linux program, as the gateway is: under
// Wine the sim host starts it.
class FaultProxy {
public:
  FaultProxy(int upstreamPort, const std::vector<std::string>& faults);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;

private:
  int FPid = -1;       // Linux: the child
  int FStdin = -1;     // Linux: its standard input
  std::string FHostId; // Windows: the sim host's name for it
  int FPort = 0;
};

} // namespace plovex::test
