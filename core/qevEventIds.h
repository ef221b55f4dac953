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

// Storage drives (drive status rule and RAID event analysis).
constexpr int kDriveFailed = 538;  // failed, or offline after running or predictive failure
constexpr int kDrivePredictiveFailure = 539;
constexpr int kDriveRecovered = 540;  // back to running
// Storage controllers.
constexpr int kControllerRecovered = 397;  // back to OK
constexpr int kControllerCritical = 398;
// Storage volumes.
constexpr int kVolumeDegraded = 681;   // degraded, offline or failed
constexpr int kVolumeRecovered = 683;  // back to optimal
// Controller batteries. Only the notice may leave the controller's status alone; each fault
// degrades it. The faults carry no further meaning here than their distinct ids.
constexpr int kBatteryNotice = 1179;
constexpr int kBatteryTest1180 = 1180;  // a test event only
constexpr int kBatteryFault1181 = 1181;
constexpr int kBatteryFault1182 = 1182;
constexpr int kBatteryFault1183 = 1183;
// Fibre Channel ports (the two test ids are test events only).
constexpr int kFibreChannelTest383 = 383;
constexpr int kFibreChannelPortOnline = 384;  // back online
constexpr int kFibreChannelPortOffline = 385;
constexpr int kFibreChannelLinkDown = 386;
constexpr int kFibreChannelPortFailed = 388;
constexpr int kFibreChannelTest390 = 390;
// Ethernet links.
constexpr int kEthernetErrorsDetected = 678;  // a test event only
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
