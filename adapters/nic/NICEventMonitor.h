// NICEventMonitor: the start and stop of Ethernet event monitoring. Link events come from the
// Ethernet manager's own comparison of its builds, so both operations only log (module tag
// "NIC_EVENT", debug lines) and start or stop nothing; nothing in the daemon calls them.
//
// Thread-safety: no state; any thread.
#ifndef QEV_ADAPTERS_NIC_NICEVENTMONITOR_H
#define QEV_ADAPTERS_NIC_NICEVENTMONITOR_H

class NICEventMonitor {
 public:
  int startMonitoring();  // 0; exported; no caller
  int stopMonitoring();   // 0; exported; no caller
};

#endif  // QEV_ADAPTERS_NIC_NICEVENTMONITOR_H
