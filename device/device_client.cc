#include "device/device_client.h"

#include <cstdio>

#include "base/debug_log.h"
#include "bridge/command_keys.h"
#include "device/device_events.h"

namespace cv {
namespace {

std::atomic<DeviceClient*> g_processDeviceClient{nullptr};

void WriteToStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void SetProcessDeviceClient(DeviceClient* client) { g_processDeviceClient.store(client, std::memory_order_release); }
DeviceClient* ProcessDeviceClient() { return g_processDeviceClient.load(std::memory_order_acquire); }

void* LoadTableContext(SdkCallbackTable& table) {
  return std::atomic_ref<void*>(table.context).load(std::memory_order_acquire);
}
void StoreTableContext(SdkCallbackTable& table, void* context) {
  std::atomic_ref<void*>(table.context).store(context, std::memory_order_release);
}

DeviceClient::DeviceClient(PageEventSink& page, DeviceVideo& video, SdkCallbackTable& table,
                           StandardOutput standard_output)
    : page_(page),
      video_(video),
      table_(table),
      standard_output_(standard_output ? std::move(standard_output) : StandardOutput(WriteToStdout)) {
  StoreTableContext(table_, this);
}

DeviceClient::~DeviceClient() {
  // The process's client is never destroyed; a test's client must not stay
  // the context of a table that outlives it.
  void* self = this;
  std::atomic_ref<void*>(table_.context).compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  DeviceClient* me = this;
  g_processDeviceClient.compare_exchange_strong(me, nullptr);
}

void DeviceClient::WriteStandardOutput(std::string_view text) const { standard_output_(text); }

ModuleCtx* DeviceClient::FindLocked(std::uint32_t conn) {
  for (ModuleCtx& m : m_modules) {
    if (m.conn == conn) return &m;
  }
  return nullptr;
}

ConnectorPool* DeviceClient::FindPoolLocked(std::uint32_t conn) {
  for (ConnectorPool& p : m_connectorPool) {
    if (p.conn == conn) return &p;
  }
  return nullptr;
}

std::uint32_t DeviceClient::Connect(const PageValue& command, std::int32_t window_index, std::int32_t p2p_type,
                                    const char* ext_verify) {
  const std::string connstr = ReadStringKey(command, "connstr");
  const std::string verify = ReadStringKey(command, "verify");
  const std::int8_t isfisheye = ReadByteKey(command, "isfisheye");
  const std::int8_t installmode = ReadByteKey(command, "installmode");
  const std::int32_t ctx = ReadNumberKey(command, "ctx");
  const KevoHandle mgr = video_.ConnMgr();

  std::uint32_t handle = 0;
  {
    std::lock_guard lock(m_modulesLock);
    for (ConnectorPool& p : m_connectorPool) {
      if (p.free == 1) {
        handle = p.conn;
        p.free = 0;
        break;
      }
    }
  }
  if (handle == 0) {
    if (LoadTableContext(table_) == nullptr) StoreTableContext(table_, this);
    handle = KEVO_V2_CreateConnector(mgr);
    DebugLog("KEVO_V2_CreateConnector:%s \n", connstr.c_str());
    if (handle == 0) {
      // No connector: the page hears of the failure as of a failed connection.
      page_.SendToPage(OnDisconnectedEvent(-1, 0, 0, ctx));
      return 0;
    }
    std::lock_guard lock(m_modulesLock);
    m_connectorPool.push_back(ConnectorPool{handle, 0});
  }

  page_.SendToPage(OnBeforeConnectEvent(handle, window_index, ctx));

  {
    std::lock_guard lock(m_modulesLock);
    ModuleCtx fresh{ctx, handle, window_index, 0, isfisheye, installmode, this};
    // A reused connector starts its new connection on a fresh record.
    if (ModuleCtx* old = FindLocked(handle)) {
      *old = fresh;
    } else {
      m_modules.push_back(fresh);
    }
  }

  DebugLog("## KEVO_V2_ConnectDevice conn:%u connstr:%s \n", handle, connstr.c_str());
  KEVO_V2_ConnectDevice(mgr, handle, connstr.c_str(), verify.c_str(), window_index, p2p_type, ext_verify);
  DebugLog("## KEVO_V2_ConnectDevice end conn:%u connstr:%s \n", handle, connstr.c_str());
  return handle;
}

std::int32_t DeviceClient::GetUsrData(std::uint32_t conn) { return FindUsrData(conn).value_or(0); }

std::int32_t DeviceClient::GetUsrDataByConn(std::uint32_t conn) { return GetUsrData(conn); }

std::optional<std::int32_t> DeviceClient::FindUsrData(std::uint32_t conn) {
  std::lock_guard lock(m_modulesLock);
  if (const ModuleCtx* m = FindLocked(conn)) return m->usrdata;
  return std::nullopt;
}

std::uint8_t DeviceClient::GetModuleAllowAudio(std::uint32_t conn) {
  std::lock_guard lock(m_modulesLock);
  const ModuleCtx* m = FindLocked(conn);
  return m != nullptr ? m->allowAudio : 0;
}

void DeviceClient::SetModuleAllowAudio(std::uint32_t conn, std::uint8_t allow) {
  DebugLog("@@ SetModuleAllowAudio 1\n");
  {
    std::lock_guard lock(m_modulesLock);
    if (ModuleCtx* m = FindLocked(conn)) {
      m->allowAudio = allow;
      DebugLog("SetModuleAllowAudio, conn:%d, allow:%d\n", static_cast<std::int32_t>(conn),
               static_cast<int>(static_cast<std::int8_t>(allow)));
    }
  }
  DebugLog("@@ SetModuleAllowAudio 2\n");
}

std::uint32_t DeviceClient::GetConnByWinIndex(std::int32_t window_index) {
  std::lock_guard lock(m_modulesLock);
  for (const ModuleCtx& m : m_modules) {
    if (m.winIndex != window_index) continue;
    const ConnectorPool* p = FindPoolLocked(m.conn);
    if (p != nullptr && p->free == 1) continue;
    return m.conn;
  }
  return 0;
}

std::uint32_t DeviceClient::GetSelectedWindowConn() { return GetConnByWinIndex(video_.GetSelectedWin()); }

void DeviceClient::SetModuleWinIndex(std::uint32_t conn, std::int32_t window_index) {
  std::lock_guard lock(m_modulesLock);
  if (ModuleCtx* m = FindLocked(conn)) {
    m->winIndex = window_index;
    m->usrdata = window_index;
  }
}

std::int32_t DeviceClient::CheckAudioConn(std::uint32_t conn) {
  if (conn != m_audioConn.load()) return -1;
  return GetModuleAllowAudio(conn) != 0 ? 0 : -1;
}

ModuleCtx* DeviceClient::GetPModule_ctx(std::uint32_t conn) {
  {
    std::lock_guard lock(m_modulesLock);
    if (ModuleCtx* m = FindLocked(conn)) return m;
  }
  DebugLog("#simpleClient GetPModule_ctx end 0 \n");
  return nullptr;
}

void DeviceClient::OnConnectorDisconnected(std::uint32_t handle, std::uint32_t conn, std::int32_t error) {
  page_.SendToPage(OnDisconnectedEvent(error, handle, conn, GetUsrData(conn)));
  std::lock_guard lock(m_modulesLock);
  if (ConnectorPool* p = FindPoolLocked(conn)) p->free = 1;
}

std::list<ConnectorPool> DeviceClient::PoolSnapshot() {
  std::lock_guard lock(m_modulesLock);
  return m_connectorPool;
}

std::size_t DeviceClient::RecordCount() {
  std::lock_guard lock(m_modulesLock);
  return m_modules.size();
}

}  // namespace cv
