/*
 * Builds a throwaway set of certificates with the openssl command-line tool and runs child
 * programs for tests. The constructor makes a world-readable temporary directory, creates the
 * trusted CA and a server certificate it signs, then a second CA used only to sign the untrusted
 * certificate. It finally points SSL_CERT_FILE at the trusted CA. Every openssl call goes through
 * RunProgram, and a non-zero exit throws with the tool's combined output. serial_ numbers issued
 * certificates so their file names and serials differ within the process.
 */
#include "support/test_ca.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace nimbra::testing {
namespace {

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Prepends the program name, so args[1] names the openssl subcommand in the error message.
void Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::string output;
  if (RunProgram(args, nullptr, &output) != 0)
    throw std::runtime_error("openssl failed: " + args[1] + ": " + output);
}

}  // namespace

// Pipes are close-on-exec, so only the descriptors dup2 places on 0, 1 and 2 survive into the
// child. Requested output collects stdout and stderr together. Input is written in full and its
// pipe closed before output is read, so the child sees end of input.
int RunProgram(const std::vector<std::string>& argv, const std::string* input,
               std::string* output) {
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  if (input && pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
  if (output && pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  // Without output, the child keeps the parent's stdout and stderr; without input, stdin is
  // /dev/null.
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(input ? in_pipe[0] : null_fd, 0);
    if (output) {
      dup2(out_pipe[1], 1);
      dup2(out_pipe[1], 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (input) {
    close(in_pipe[0]);
    size_t done = 0;
    while (done < input->size()) {
      ssize_t n = write(in_pipe[1], input->data() + done, input->size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
  }
  if (output) {
    close(out_pipe[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
    close(out_pipe[0]);
  }
  int status = 0;
  // waitpid is retried after a signal interrupts it. A child ended by a signal returns -1, the
  // same as a failed start.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Allocated and never deleted, so it survives other statics' destructors and its files stay for
// servers still reading them at exit.
TestCA& TestCA::Get() {
  static TestCA* ca = new TestCA();  // lives for the whole process, like SSL_CERT_FILE
  return *ca;
}

TestCA::TestCA() {
  std::string templ = (std::filesystem::temp_directory_path() / "nimbra-ca-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  // Group and others get read and traverse rights so servers running as another user can reach the
  // certificate files.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  ca_ = MakeCA("ca");
  server_ = IssueFrom(ca_, "server", {"DNS:localhost", "IP:127.0.0.1"});
  // The stranger CA never goes into SSL_CERT_FILE, so certificates it signs fail ordinary
  // verification.
  CertificateFiles stranger = MakeCA("stranger");
  untrusted_ = IssueFrom(stranger, "untrusted", {"DNS:localhost", "IP:127.0.0.1"});
  setenv("SSL_CERT_FILE", ca_.cert.c_str(), 1);
  // Removing the directory at exit would race servers still reading it; it is tiny.
}

CertificateFiles TestCA::MakeCA(const std::string& name) {
  // A self-signed EC P-256 CA valid three days, marked CA:TRUE and allowed to sign certificates;
  // it uses no serial_ number.
  CertificateFiles files{dir_ / (name + ".crt"), dir_ / (name + ".key")};
  Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", files.key.string(), "-out", files.cert.string(), "-days", "3", "-subj",
           "/CN=NimbraMail Test CA " + name, "-addext", "basicConstraints=critical,CA:TRUE",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  return files;
}

CertificateFiles TestCA::IssueFrom(const CertificateFiles& ca, const std::string& name,
                                   const std::vector<std::string>& alt_names) {
  // E.g. the first call with "server" writes server-1.crt with serial 1001, and the next with
  // "untrusted" writes untrusted-2.crt with serial 1002.
  std::string base = name + "-" + std::to_string(++serial_);
  CertificateFiles files{dir_ / (base + ".crt"), dir_ / (base + ".key")};
  auto csr = dir_ / (base + ".csr");
  auto ext = dir_ / (base + ".ext");
  std::string sans;
  for (const auto& alt : alt_names) sans += (sans.empty() ? "" : ",") + alt;
  WriteFile(ext, "subjectAltName=" + sans +
                     "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n");
  Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           files.key.string(), "-out", csr.string(), "-subj", "/CN=" + name});
  Openssl({"x509", "-req", "-in", csr.string(), "-CA", ca.cert.string(), "-CAkey", ca.key.string(),
           "-set_serial", std::to_string(1000 + serial_), "-out", files.cert.string(), "-days", "3",
           "-extfile", ext.string()});
  // Dovecot reads keys after dropping privileges in some processes.
  std::filesystem::permissions(files.key, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
  return files;
}

// Always signs with the trusted CA, never the stranger one.
CertificateFiles TestCA::Issue(const std::string& name, const std::vector<std::string>& alt_names) {
  return IssueFrom(ca_, name, alt_names);
}

}  // namespace nimbra::testing
