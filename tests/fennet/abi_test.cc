// libfennet.so as its caller sees it: exactly the interface's names, and a context
// made and released through dlopen.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "fennet.h"

namespace {

// Runs nm on the library and collects the third field of each output line. If the command cannot
// be started the set is empty, so the comparison with the expected names fails instead of passing
// unnoticed.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  // The quotes keep a path with spaces together as one shell argument.
  std::string command = "nm -D --defined-only '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(Abi, ExportsExactlyTheInterface) {
  const std::set<std::string> expected = {
      "arq_create",         "arq_create_v2",        "arq_release",
      "arq_add_conn",       "arq_add_conn_v3",      "arq_del_conn",
      "arq_send",           "arq_send_priority",    "arq_udp_send",
      "arq_get_sockfd",     "arq_get_localaddr",    "arq_get_conn_stats",
      "arq_get_stats",      "arq_get_net_flow",     "arq_get_event_name",
      "arq_getversion",     "arq_set_conn_timeout", "arq_set_recvbuf_size",
      "arq_set_zlog",
  };
  // Comparing whole sets fails both for a name that is missing and for an extra one that leaked
  // out.
  EXPECT_EQ(DefinedDynamicSymbols(FENNET_SO_PATH), expected);
}

TEST(Abi, ContextThroughDlopen) {
  // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here and
  // not in a later call.
  void* lib = dlopen(FENNET_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto version = reinterpret_cast<const char* (*)()>(dlsym(lib, "arq_getversion"));
  // decltype takes the signature from the header without using the function, so the call really
  // goes through the loaded library.
  auto create = reinterpret_cast<decltype(&arq_create)>(dlsym(lib, "arq_create"));
  auto release = reinterpret_cast<decltype(&arq_release)>(dlsym(lib, "arq_release"));
  auto stats = reinterpret_cast<int (*)()>(dlsym(lib, "arq_get_stats"));
  ASSERT_TRUE(version && create && release && stats);
  EXPECT_STREQ(version(), "1.3.1.4");
  EXPECT_EQ(stats(), 0);
  EXPECT_EQ(dlsym(lib, "kcp_input"), nullptr);
  EXPECT_EQ(dlsym(lib, "hashmap_new"), nullptr);
  ArqContext* ctx = create(0, 0, nullptr, nullptr, nullptr);
  EXPECT_NE(ctx, nullptr);
  // Release has to come before dlclose, which may unmap the code that release runs.
  release(ctx);
  dlclose(lib);
}

}  // namespace
