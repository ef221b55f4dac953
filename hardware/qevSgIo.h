// qevSgIo: the one seam between the disk commands and the SCSI generic driver.
//
// Every SCSI and ATA pass-through command (qevScsiCommands.h, qevAtaCommands.h) hands its filled
// request header to qev::sgIo().submit(), whose production default is ioctl(fd, SG_IO, hdr); the
// controller requests of the CSMI functions go through qev::sgIo().control(), by default
// ioctl(fd, code, buffer). Unit tests install a fake that answers from byte tables: it fills the
// data buffer, the sense buffer and the result fields (status, host_status, driver_status, info,
// sb_len_wr, resid) as the driver would.
//
// Thread-safety: sgIo() may be called from any thread; the real implementation keeps no state.
// setSgIo() is for tests, before the threads under test start and after they have been joined.
#ifndef QEV_HARDWARE_QEVSGIO_H
#define QEV_HARDWARE_QEVSGIO_H

#include <scsi/sg.h>

namespace qev {

class ISgIo {
 public:
  virtual ~ISgIo() = default;
  // One synchronous SG_IO request on the open SCSI generic descriptor; the ioctl's result (0, or
  // -1 with errno set).
  virtual int submit(int fd, sg_io_hdr_t* hdr) = 0;
  // One controller I/O control with the given code and buffer; the ioctl's result.
  virtual int control(int fd, unsigned long code, void* buffer) = 0;
};

ISgIo& sgIo();

namespace testing {
// Installs io (nullptr restores the real driver) and returns the previous one.
ISgIo* setSgIo(ISgIo* io);
}  // namespace testing

}  // namespace qev

#endif  // QEV_HARDWARE_QEVSGIO_H
