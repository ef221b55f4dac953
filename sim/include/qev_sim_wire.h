/* The datagram that carries one IPMI request or response between the IPMI device stand-in
 * (a preload library, or the bridge in front of a virtual machine's controller interface) and the
 * management-controller simulator, over a SOCK_SEQPACKET Unix socket: one datagram per message, so
 * no further framing is needed.
 *
 * A request datagram (stand-in to simulator) carries what the caller passed to the driver's send
 * request; a response datagram (simulator to stand-in) carries what the driver's receive request
 * hands back. data[0] of a response is the completion code. Both sides run on one machine, so the
 * fields are in host byte order.
 */
#ifndef QEV_SIM_WIRE_H
#define QEV_SIM_WIRE_H

#include <stdint.h>

#define QEV_SIM_WIRE_MAGIC 0x4d495351u /* "QSIM" */
#define QEV_SIM_WIRE_MAX_DATA 272      /* the driver's IPMI_MAX_MSG_LENGTH */

struct qev_sim_wire {
  uint32_t magic;    /* QEV_SIM_WIRE_MAGIC */
  int32_t recv_type; /* response: the driver's receive type (1 = response); request: 0 */
  int32_t addr_type; /* the address record: type, channel, LUN */
  int16_t channel;
  uint8_t lun;
  uint8_t reserved;
  int64_t msgid; /* the caller's token, carried back unchanged */
  uint8_t netfn; /* a response carries the request's net function + 1 */
  uint8_t cmd;
  uint16_t data_len; /* bytes of data that follow */
  uint8_t data[QEV_SIM_WIRE_MAX_DATA];
};

/* Bytes of a datagram that carries data_len bytes of data. */
#define QEV_SIM_WIRE_SIZE(data_len) \
  ((unsigned)(sizeof(struct qev_sim_wire) - QEV_SIM_WIRE_MAX_DATA + (data_len)))

/* Environment variable, read only by the stand-ins (never by the shipped programs): the path of
 * the simulator's listening socket. */
#define QEV_SIM_SOCKET_ENV "QEV_SIM_IPMI_SOCKET"

#endif /* QEV_SIM_WIRE_H */
