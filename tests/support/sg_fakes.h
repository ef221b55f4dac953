// FakeSgIo: the SCSI generic driver as a byte table, for the disk-command tests.
//
// Each queued Reply answers one request: its data is copied into the request's buffer (never more
// than the request's dxfer_len), resid is what was not filled unless the reply gives its own, the
// sense bytes go into the sense buffer (at most mx_sb_len; sb_len_wr is the reply's count unless
// given), and a non-zero status, host or driver status sets the driver's error bit in info. The
// requests are recorded (command block, lengths, time-out) for the test to check. An empty queue
// answers a failed ioctl with EIO. ScopedSgIo installs a fake and restores the real driver.
#ifndef QEV_TESTS_SUPPORT_SG_FAKES_H
#define QEV_TESTS_SUPPORT_SG_FAKES_H

#include <errno.h>
#include <string.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "hardware/qevSgIo.h"
#include "support/scoped.h"

namespace qevtest {

using Bytes = std::vector<uint8_t>;

struct Reply {
  Bytes data;
  int ioctlResult = 0;  // negative: the ioctl fails with errno EIO
  uint8_t status = 0;
  uint16_t hostStatus = 0;
  uint16_t driverStatus = 0;
  Bytes sense;
  bool ownResid = false;
  int resid = 0;
  int senseWritten = -1;  // sb_len_wr when not -1
};

struct Request {
  Bytes cdb;
  unsigned dxferLen;
  unsigned timeout;
  unsigned mxSbLen;
  int direction;
  int interfaceId;
  unsigned flags;
};

// Sense data of a check condition: fixed format (70h) or descriptor format (72h).
inline Bytes fixedSense(uint8_t key, uint8_t asc = 0, uint8_t ascq = 0) {
  Bytes s(18, 0);
  s[0] = 0x70;
  s[2] = key;
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  return s;
}
inline Bytes descriptorSense(uint8_t key, uint8_t asc = 0, uint8_t ascq = 0) {
  return Bytes{0x72, key, asc, ascq, 0, 0, 0, 0};
}
inline Reply checkCondition(Bytes sense) {
  Reply r;
  r.status = 0x02;
  r.driverStatus = 0x08;
  r.sense = std::move(sense);
  return r;
}
inline Reply good(Bytes data) {
  Reply r;
  r.data = std::move(data);
  return r;
}

class FakeSgIo : public qev::ISgIo {
 public:
  std::deque<Reply> replies;
  std::vector<Request> requests;
  std::vector<Bytes> controls;  // CSMI buffers as sent (the first 64 bytes)
  std::vector<unsigned long> codes;

  int submit(int, sg_io_hdr_t* h) override {
    Request q;
    q.cdb.assign(h->cmdp, h->cmdp + h->cmd_len);
    q.dxferLen = h->dxfer_len;
    q.timeout = h->timeout;
    q.mxSbLen = h->mx_sb_len;
    q.direction = h->dxfer_direction;
    q.interfaceId = h->interface_id;
    q.flags = h->flags;
    requests.push_back(q);
    if (replies.empty()) {
      errno = EIO;
      return -1;
    }
    Reply r = replies.front();
    replies.pop_front();
    if (r.ioctlResult < 0) {
      errno = EIO;
      return r.ioctlResult;
    }
    size_t n = r.data.size() < h->dxfer_len ? r.data.size() : h->dxfer_len;
    if (n > 0) memcpy(h->dxferp, r.data.data(), n);
    h->resid = r.ownResid ? r.resid : static_cast<int>(h->dxfer_len - n);
    size_t s = r.sense.size() < h->mx_sb_len ? r.sense.size() : h->mx_sb_len;
    if (s > 0) memcpy(h->sbp, r.sense.data(), s);
    h->sb_len_wr = static_cast<unsigned char>(r.senseWritten >= 0 ? r.senseWritten : s);
    h->status = r.status;
    h->masked_status = r.status >> 1;
    h->host_status = r.hostStatus;
    h->driver_status = r.driverStatus;
    h->info = (r.status || r.hostStatus || r.driverStatus) ? SG_INFO_CHECK : SG_INFO_OK;
    return 0;
  }
  int control(int, unsigned long code, void* buffer) override {
    codes.push_back(code);
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    controls.emplace_back(b, b + 64);
    return 0;
  }
};

using ScopedSgIo = Scoped<qev::ISgIo, qev::testing::setSgIo>;

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_SG_FAKES_H
