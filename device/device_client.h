// The device side of the browser client: one record per device connection,
// the pool of device-library connectors, the lookups between connector handle,
// the page's number for a connection ("usrdata") and the video window, and
// the audio gate. Its address is the context of the device library's
// callback table.
//
// Connect and the setters run on the dispatcher thread; the lookups also run
// on the device library's callback threads. `m_modulesLock` guards the
// records and the pool and is never held across a device call or an event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/page_event_sink.h"
#include "bridge/page_value.h"
#include "device/device_video.h"
#include "sdk/include/kevo_v2.h"

namespace cv {

class DeviceClient;

struct ModuleCtx {
  std::int32_t usrdata = 0;  // "ctx" at connect; the window once video is bound to one
  std::uint32_t conn = 0;
  std::int32_t winIndex = 0;
  std::uint8_t allowAudio = 0;
  std::int8_t isfisheye = 0;
  std::int8_t installmode = 0;
  DeviceClient* owner = nullptr;
};

struct ConnectorPool {
  std::uint32_t conn = 0;
  std::uint8_t free = 0;  // 1: its connection has ended; the next Connect may take it
};

class DeviceClient {
 public:
  using StandardOutput = std::function<void(std::string_view text)>;

  // Stores this object as the table's context. All three outlive the client.
  // `standard_output` defaults to the process's standard output.
  DeviceClient(PageEventSink& page, DeviceVideo& video, SdkCallbackTable& table, StandardOutput standard_output = {});
  ~DeviceClient();
  DeviceClient(const DeviceClient&) = delete;
  DeviceClient& operator=(const DeviceClient&) = delete;

  // Opens a device connection and returns its connector handle; 0 when the
  // device library gave no connector (the page then gets "OnDisconnected"
  // with error -1 and nothing else happens). `ext_verify` may be null.
  std::uint32_t Connect(const PageValue& command, std::int32_t window_index, std::int32_t p2p_type,
                        const char* ext_verify);

  // Lookups: the record of a handle (at most one) or of a window.
  std::int32_t GetUsrData(std::uint32_t conn);
  std::int32_t GetUsrDataByConn(std::uint32_t conn);
  // usrdata, or nothing when the handle has no record.
  std::optional<std::int32_t> FindUsrData(std::uint32_t conn);
  std::uint8_t GetModuleAllowAudio(std::uint32_t conn);
  void SetModuleAllowAudio(std::uint32_t conn, std::uint8_t allow);
  // The first record bound to the window whose connector is in use; 0 when none.
  std::uint32_t GetConnByWinIndex(std::int32_t window_index);
  std::uint32_t GetSelectedWindowConn();
  void SetModuleWinIndex(std::uint32_t conn, std::int32_t window_index);
  // 0 when the handle is the current audio connection and its audio is open; else -1.
  std::int32_t CheckAudioConn(std::uint32_t conn);
  // The record, or null (with a log line). Its fields are read and written
  // under m_modulesLock.
  ModuleCtx* GetPModule_ctx(std::uint32_t conn);

  // "openaudio"/"closeaudio": the current audio connection, by atomic exchange.
  std::uint32_t ExchangeAudioConn(std::uint32_t conn) { return m_audioConn.exchange(conn); }
  std::uint32_t AudioConn() const { return m_audioConn.load(); }

  // Any thread: the disconnect callback's work on the record and pool. The
  // event goes out before the connector is free, so a new connection on it
  // cannot change the "usrdata" of the old one's last event.
  void OnConnectorDisconnected(std::uint32_t handle, std::uint32_t conn, std::int32_t error);

  DeviceVideo* GetVideo() { return &video_; }
  PageEventSink& page() { return page_; }
  // The renderer handle passed to the fisheye calls: always 0.
  std::uint32_t GetGLHandle() const { return 0; }
  void WriteStandardOutput(std::string_view text) const;

  std::mutex& modules_lock() { return m_modulesLock; }

  // For tests: the pool as (conn, free) pairs and the number of records.
  std::list<ConnectorPool> PoolSnapshot();
  std::size_t RecordCount();

 private:
  // REQUIRES: m_modulesLock held.
  ModuleCtx* FindLocked(std::uint32_t conn);
  ConnectorPool* FindPoolLocked(std::uint32_t conn);

  PageEventSink& page_;
  DeviceVideo& video_;
  SdkCallbackTable& table_;
  const StandardOutput standard_output_;
  std::mutex m_modulesLock;
  std::list<ModuleCtx> m_modules;            // guarded by m_modulesLock
  std::list<ConnectorPool> m_connectorPool;  // guarded by m_modulesLock
  std::atomic<std::uint32_t> m_audioConn{0};
};

// The client that the talk-result callback falls back on when the table has
// no context (the browser client's g_client). Any thread.
void SetProcessDeviceClient(DeviceClient* client);
DeviceClient* ProcessDeviceClient();

// The table's context, read and written whole (release store, acquire load).
void* LoadTableContext(SdkCallbackTable& table);
void StoreTableContext(SdkCallbackTable& table, void* context);

}  // namespace cv
