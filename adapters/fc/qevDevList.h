// DEV_LIST: one row of an adapter model table (the Fibre Channel table, and the Ethernet ones):
// the maker's model name, part number and spare part number, NUL-terminated.
//
// Thread-safety: a plain record; the tables are constants read without a lock.
#ifndef QEV_ADAPTERS_FC_QEVDEVLIST_H
#define QEV_ADAPTERS_FC_QEVDEVLIST_H

typedef struct _DEV_LIST {
  char modelName[255];
  char partNumber[50];
  char sparePartNumber[50];
} DEV_LIST;

#endif  // QEV_ADAPTERS_FC_QEVDEVLIST_H
