// A UDP endpoint of an instance: the login socket, and later each link socket. It keeps the
// destination it sends to and the sender of the last datagram, and runs the read loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "zellnet/src/Runtime.h"

namespace zellnet {

class CEnVideoDlg;

// Where a link object's datagrams leave: its socket.
class DatagramOut {
 public:
  // Sends to an address value (Wire.h) and port; nothing leaves for a port outside 1..65535.
  virtual bool SendTo(uint32_t ip, int port, ByteSpan bytes) = 0;

 protected:
  ~DatagramOut() = default;
};

class CXClient : public DatagramOut {
 public:
  CXClient() = default;
  virtual ~CXClient() = default;
  CXClient(const CXClient&) = delete;
  CXClient& operator=(const CXClient&) = delete;

  // Opens a socket on an ephemeral port with read notifications; false on failure.
  bool Open(Runtime& runtime);
  void Close();
  bool IsOpen() const { return m_socket != nullptr; }
  uint16_t LocalPort() const { return m_socket ? m_socket->LocalPort() : 0; }

  void SetDestination(std::string host, int port);
  // Resolves the destination now (a name may change its address) and sends.
  bool SendToDest(ByteSpan bytes);
  // True when the last datagram came from the destination's address and port.
  bool SenderIsDestination() const;
  bool SendTo(uint32_t ip, int port, ByteSpan bytes) override;

  int m_nMode = 1;  // 2 once it belongs to an instance; only then are datagrams processed
  CEnVideoDlg* m_pOwner = nullptr;
  std::string m_strDestHost;  // a name or dotted text, resolved at each send
  int m_nDestPort = 0;
  uint32_t m_dwSenderIp = 0;  // the last datagram's sender, as an address value
  int m_nSenderPort = 0;

 private:
  void OnReadable();
  void ReadLoop();

  Runtime* m_pRuntime = nullptr;
  std::unique_ptr<Endpoint> m_socket;
  std::optional<uint32_t> m_destIp;  // the destination's address at the last send
  uint32_t m_nOpenCount = 0;         // tells the read loop that its socket was replaced
};

}  // namespace zellnet
