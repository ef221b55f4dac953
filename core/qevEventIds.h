// qevEventIds: the event ids of the system's event records ("ID" in the record) by name, and the
// owners of the test events (the unit that raises a test event of that id).
//
// The numbers are the management controller's: they never change. Code that raises, gates or
// routes an event names it here instead of writing the number.
//
// Thread-safety: constants only.
#ifndef QEV_CORE_QEVEVENTIDS_H
#define QEV_CORE_QEVEVENTIDS_H

namespace qev {
namespace event {

// Host boot history (host resource manager).
constexpr int kHostBooted = 356;
constexpr int kPreviousShutdownGraceful = 359;
constexpr int kPreviousShutdownNotGraceful = 360;
// The daemon's own start and stop.
constexpr int kDaemonStarted = 434;
constexpr int kDaemonStopped = 435;
// The request server's own test event (enabled and operational resources).
constexpr int kResourcesTestEvent = 708;
// Pass the first-push gate; nothing raises them.
constexpr int kGatePass1337 = 1337;
constexpr int kGatePass1338 = 1338;

// Storage: drive status, controllers, volumes and batteries.
constexpr int kDrive538 = 538;
constexpr int kDrive539 = 539;
constexpr int kDrive540 = 540;
constexpr int kController397 = 397;
constexpr int kController398 = 398;
constexpr int kVolume681 = 681;
constexpr int kVolume683 = 683;
constexpr int kController1179 = 1179;
constexpr int kController1180 = 1180;  // a test event only
constexpr int kController1181 = 1181;
constexpr int kController1182 = 1182;
constexpr int kController1183 = 1183;
// Fibre Channel ports (383 and 390 are test events only).
constexpr int kFibreChannel383 = 383;
constexpr int kFibreChannel384 = 384;
constexpr int kFibreChannel385 = 385;
constexpr int kFibreChannel386 = 386;
constexpr int kFibreChannel388 = 388;
constexpr int kFibreChannel390 = 390;
// Ethernet links (678 is a test event only).
constexpr int kEthernet678 = 678;
constexpr int kEthernetLinkRecovered = 680;

// The owners of test events, as getEventType (core/qevMessagePacket.h) answers; the request
// server routes a test-event request by its owner.
constexpr int kNotATestEvent = -1;
constexpr int kOwnerServer = 1;
constexpr int kOwnerHost = 2;
constexpr int kOwnerEthernet = 3;
constexpr int kOwnerFibreChannel = 4;
constexpr int kOwnerStorage = 5;

}  // namespace event
}  // namespace qev

#endif  // QEV_CORE_QEVEVENTIDS_H
