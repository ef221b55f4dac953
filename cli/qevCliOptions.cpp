// The client's options: the mode, the option parser, the checks and the order of the requests.
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "cli/qevCli.h"
#include "core/qevEventIds.h"

namespace {

const char kTestModeOptions[] = ":hvt:";
const char kInjectModeOptions[] = ":hvt:p:f:l:";

const struct option longOptions[] = {
    {"json-file", required_argument, nullptr, 'f'},
    {"json-packet", required_argument, nullptr, 'p'},
    {"test-event", required_argument, nullptr, 't'},
    {"physical-location", required_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The text a test-event request carries: the id, then a blank and the location after a -l.
constexpr size_t kTestEventBufferSize = 50;
constexpr size_t kLocationLength = 16;
// The longest id text that still leaves room for " " and a location.
constexpr size_t kMaxIdText = kTestEventBufferSize - 1 - 1 - kLocationLength;

void usage(FILE* out, const char* program, bool inject, bool forHelp) {
  const char* text;
  if (!inject) {
    text = " [-t|--test-event eventid] [-h]";
  } else if (forHelp) {
    text =
        " [-t|--test-event eventid] [-l|--physical-location  physicallocation] [-p|--json-packet "
        "jsonpacket] [-f|--json-file jsonfilename] [-h]";
  } else {
    text =
        " [-t|--test-event eventid] [-l|--physical-location physicallocation] [-p|--json-packet "
        "jsonpacket] [-f|--json-file jsonfilename] [-h]";
  }
  fprintf(out, "%s%s\n", program, text);
}

// An event id as typed: 1 to kMaxIdText decimal digits whose value fits an int.
bool parseEventId(const char* text, int* id) {
  size_t len = strlen(text);
  if (len == 0 || len > kMaxIdText || strspn(text, "0123456789") != len) return false;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    value = value * 10 + (*c - '0');
    if (value > INT_MAX) return false;
  }
  *id = static_cast<int>(value);
  return true;
}

// The invalid-option line. optopt is 0 for an unknown or ambiguous long option: name it as typed.
void invalidOption(FILE* out, int letter, char* argv[]) {
  if (letter != 0 && letter != '?') {
    fprintf(out, " option %c is invalid: ignored\n", letter);
  } else {
    const char* typed = (optind > 0 && argv[optind - 1] != nullptr) ? argv[optind - 1] : "?";
    fprintf(out, " option %s is invalid: ignored\n", typed);
  }
}

// The end of a -p or -f request: 1 when the run ends with status 1, 0 when it goes on.
int requestFailed(FILE* out, int result) {
  if (result == -1) {
    fputs("QEV CLI failed. Please check log for details.\n", out);
    return 1;
  }
  return result == -2 ? 1 : 0;
}

}  // namespace

int qevCliMain(int argc, char* argv[], const std::string& mode) {
  FILE* out = qevCliOutput();
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "qevCli";
  // Only an "inject" mode opens the record options; anything else is the test mode.
  const bool inject = strcasecmp(mode.c_str(), "inject") == 0;
  if (argc <= 1) {
    usage(out, program, inject, false);
    return 0;
  }

  int eventId = 0;
  bool haveTestEvent = false;
  char testEventBuffer[kTestEventBufferSize] = {};

  optind = 0;  // a fresh parse (GNU getopt), also when called more than once in a process
  opterr = 0;
  for (;;) {
    optopt = 0;
    int c = getopt_long(argc, argv, inject ? kInjectModeOptions : kTestModeOptions, longOptions,
                        nullptr);
    if (c == -1) break;
    // The long forms of the record options reach here in test mode too.
    if (!inject && (c == 'f' || c == 'p' || c == 'l')) {
      invalidOption(out, c, argv);
      return 0;
    }
    switch (c) {
      case 'h':
        usage(out, program, inject, true);
        break;
      case 't': {
        memset(testEventBuffer, 0, sizeof(testEventBuffer));
        haveTestEvent = true;
        eventId = 0;
        if (!parseEventId(optarg, &eventId) ||
            (!inject && eventId != qev::event::kResourcesTestEvent)) {
          fputs("Please provide valid EVENTID to qevCli.\n", out);
          return 0;
        }
        snprintf(testEventBuffer, sizeof(testEventBuffer), "%s", optarg);
        break;
      }
      case 'l': {
        if (!haveTestEvent) {
          fputs("qevCli: option '-l' should follow option '-t'.\n", out);
          return 0;
        }
        if (strlen(optarg) != kLocationLength) {
          fputs("qevCli: invalid Physical Location. \n", out);
          fputs("qevCli: Physical Location should be 16 chars. \n", out);
          return 0;
        }
        // The id text is short enough for " " and the location (parseEventId); a second -l
        // replaces the first location rather than growing the text.
        char* blank = strchr(testEventBuffer, ' ');
        if (blank != nullptr) *blank = '\0';
        size_t used = strlen(testEventBuffer);
        int n = snprintf(testEventBuffer + used, sizeof(testEventBuffer) - used, " %s", optarg);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(testEventBuffer) - used) {
          fputs("qevCli: invalid Physical Location. \n", out);
          return 0;
        }
        break;
      }
      case 'p':
        if (requestFailed(out, sendRequestToServer(QEV_CLI_JSON_PACKET, optarg))) return 1;
        break;
      case 'f':
        if (requestFailed(out, sendRequestToServer(QEV_CLI_JSON_FILE, optarg))) return 1;
        break;
      case ':':
        if (optopt != 0) {
          fprintf(out, " option %c requires an argument\n", optopt);
        } else {
          fprintf(out, " option %s requires an argument\n", argv[optind - 1]);
        }
        return 0;
      default:  // '?', and 'v', for which the client has no action
        invalidOption(out, c == '?' ? optopt : c, argv);
        return 0;
    }
  }

  if (!haveTestEvent) return 0;
  if (getEventType(eventId) == qev::event::kNotATestEvent) {
    fputs("qevCli: Please enter valid eventID.\n", out);
    return 0;
  }
  int result = sendRequestToServer(QEV_CLI_TEST_EVENT, testEventBuffer);
  if (result == -1) {
    fputs("QEV CLI failed. Please check log for details.\n", out);
    return 1;
  }
  return result == -2 ? 1 : 0;
}
