// qev-storelib-ctl: the control tool of the RAID library stand-in.
//
//   qev-storelib-ctl --socket SOCK LINE...     send one control line (the words joined by blanks)
//                                              to a running stand-in and print its reply
//   qev-storelib-ctl set FILE PATH VALUE       set a member of a fixture file
//   qev-storelib-ctl append FILE PATH VALUE    append VALUE to the array at PATH
//   qev-storelib-ctl remove FILE PATH          remove the member or array element at PATH
//
// PATH is dot-separated, array elements by index ("controllers.0.drives.2.state"); VALUE is JSON
// when it parses as JSON, else a text. A fixture is replaced atomically (a new file renamed over
// it), so the stand-in never reads half of it; it notices the change at its next command.
// Exit status 0 on success ("ok..." from the stand-in), 1 otherwise, 2 on a usage error.
#include <errno.h>
#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage() {
  fprintf(stderr,
          "usage: qev-storelib-ctl --socket SOCK LINE...\n"
          "       qev-storelib-ctl set|append FILE PATH VALUE\n"
          "       qev-storelib-ctl remove FILE PATH\n");
  return 2;
}

int sendLine(const char* path, const std::string& line) {
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) {
    fprintf(stderr, "qev-storelib-ctl: socket path too long\n");
    return 1;
  }
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fprintf(stderr, "qev-storelib-ctl: cannot reach %s: %s\n", path, strerror(errno));
    if (fd >= 0) close(fd);
    return 1;
  }
  std::string out = line + "\n";
  if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    close(fd);
    return 1;
  }
  std::string reply;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  close(fd);
  printf("%s\n", reply.c_str());
  return reply.compare(0, 2, "ok") == 0 ? 0 : 1;
}

Json::Value parseValue(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(text);
  if (Json::parseFromStream(b, in, &v, &errors)) return v;
  return Json::Value(text);
}

// The value at path, created as needed (objects for names, array elements for indexes).
Json::Value* walk(Json::Value& root, const std::string& path, std::string& last) {
  std::vector<std::string> parts;
  std::stringstream ss(path);
  std::string p;
  while (std::getline(ss, p, '.')) parts.push_back(p);
  if (parts.empty()) return nullptr;
  last = parts.back();
  parts.pop_back();
  Json::Value* v = &root;
  for (const std::string& part : parts) {
    if (v->isArray()) {
      char* end = nullptr;
      unsigned long i = strtoul(part.c_str(), &end, 10);
      if (*end != '\0' || i >= v->size()) return nullptr;
      v = &(*v)[static_cast<Json::ArrayIndex>(i)];
    } else {
      v = &(*v)[part];
    }
  }
  return v;
}

int edit(const std::string& op, const std::string& file, const std::string& path,
         const std::string& value) {
  Json::Value root;
  {
    std::ifstream in(file);
    Json::CharReaderBuilder b;
    std::string errors;
    if (!in.is_open() || !Json::parseFromStream(b, in, &root, &errors)) {
      fprintf(stderr, "qev-storelib-ctl: cannot read %s\n", file.c_str());
      return 1;
    }
  }
  std::string last;
  Json::Value* parent = walk(root, path, last);
  if (parent == nullptr) {
    fprintf(stderr, "qev-storelib-ctl: no such path %s\n", path.c_str());
    return 1;
  }
  bool index = parent->isArray();
  Json::ArrayIndex i = static_cast<Json::ArrayIndex>(strtoul(last.c_str(), nullptr, 10));
  if (index && i >= parent->size() && op != "set") {
    fprintf(stderr, "qev-storelib-ctl: no such element %s\n", path.c_str());
    return 1;
  }
  Json::Value& target = index ? (*parent)[i] : (*parent)[last];
  if (op == "set") {
    target = parseValue(value);
  } else if (op == "append") {
    if (target.isNull()) target = Json::Value(Json::arrayValue);
    if (!target.isArray()) {
      fprintf(stderr, "qev-storelib-ctl: %s is not an array\n", path.c_str());
      return 1;
    }
    target.append(parseValue(value));
  } else {
    Json::Value removed;
    if (index)
      parent->removeIndex(i, &removed);
    else
      parent->removeMember(last);
  }
  std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp);
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    out << Json::writeString(w, root) << "\n";
    if (!out) return 1;
  }
  if (rename(tmp.c_str(), file.c_str()) != 0) {
    fprintf(stderr, "qev-storelib-ctl: cannot replace %s: %s\n", file.c_str(), strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string op = argv[1];
  if (op == "--socket") {
    if (argc < 4) return usage();
    std::string line;
    for (int i = 3; i < argc; ++i) line += (i > 3 ? " " : "") + std::string(argv[i]);
    return sendLine(argv[2], line);
  }
  if ((op == "set" || op == "append") && argc == 5) return edit(op, argv[2], argv[3], argv[4]);
  if (op == "remove" && argc == 4) return edit(op, argv[2], argv[3], "");
  return usage();
}
