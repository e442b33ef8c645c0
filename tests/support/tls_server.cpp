/*
 * Runs a real TLS server inside the test process and talks to it through gRPC channels. One
 * identity, created on first use, is shared by both sides: the server presents the certificate and
 * the channels take it as their only root. A call travels from the channel to the HTTP server,
 * then to the dispatch, which is given the service and the blocking pool. The server is therefore
 * built last and torn down first. Raw calls bypass the generated stubs, so tests can send
 * arbitrary bytes to any path.
 */
#include "tests/support/tls_server.h"
#include <openssl/crypto.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <grpc/grpc.h>
#include <grpcpp/generic/generic_stub.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/testing/read_file.h"
#include "server/serving/http_server.h"
#include "server/serving/listener.h"
#include "server/serving/tls_context.h"
#include "server/serving/tls_identity.h"
#include "tests/support/pg_cluster.h"

namespace tvk::testing {

namespace {

// Kept at namespace scope because an atexit handler takes no arguments.
std::string g_identity_dir;

void remove_identity_dir() {
  // With an error code, remove_all reports failures there instead of throwing while the process
  // exits.
  std::error_code ec;
  std::filesystem::remove_all(g_identity_dir, ec);
}

TlsIdentity make_identity() {
  char tmpl[] = "/tmp/tvk-tls.XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  g_identity_dir = tmpl;
  std::atexit(remove_identity_dir);
  TlsIdentity id;
  id.certificate_path = g_identity_dir + "/cert.pem";
  id.private_key_path = g_identity_dir + "/key.pem";
  int rc = run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", id.private_key_path, "-out", id.certificate_path, "-days", "2", "-subj",
                        "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                       g_identity_dir + "/openssl.log");
  // The log is read into the message because the directory is deleted at exit.
  if (rc != 0) throw std::runtime_error("openssl failed: " + read_file(g_identity_dir + "/openssl.log"));
  id.certificate_pem = read_file(id.certificate_path);
  id.private_key_pem = read_file(id.private_key_path);
  return id;
}

}  // namespace

void init_grpc_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Pool threads may still be ending when the test binary exits: keep OpenSSL's state alive.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Must follow the OpenSSL call above: the first initialisation decides whether OpenSSL
    // registers its exit cleanup, and gRPC may trigger one itself.
    grpc_init();
  });
}

// The static local makes concurrent first callers wait for a single identity. If creation throws,
// the next call tries again.
const TlsIdentity& test_tls_identity() {
  static const TlsIdentity identity = make_identity();
  return identity;
}

std::shared_ptr<grpc::Channel> tls_channel(int port, grpc::ChannelArguments args) {
  init_grpc_once();
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = test_tls_identity().certificate_pem;
  // The channel dials an IP address, so this sets the name that the certificate is checked
  // against.
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::SslCredentials(ssl), args);
}

// Drives an asynchronous generic call in lockstep on a private queue, which lets the null tags go
// unambiguous. Two requests and one reply take seven steps: start, two writes, half-close, a read
// that succeeds, a read that fails, and finish.
RawReply raw_call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                  const std::vector<std::string>& messages, const std::function<void(grpc::ClientContext&)>& prepare) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  if (prepare) prepare(context);
  grpc::CompletionQueue cq;
  // One operation at a time: each Next() returns the operation just started.
  auto step = [&cq] {
    void* tag = nullptr;
    bool ok = false;
    cq.Next(&tag, &ok);
    return ok;
  };
  RawReply reply;
  auto call = stub.PrepareCall(&context, path, &cq);
  call->StartCall(nullptr);
  bool open = step();
  for (const std::string& m : messages) {
    // A failed start or write ends the sending only. The reads and Finish below still run, since
    // Finish is what delivers the status.
    if (!open) break;
    grpc::Slice slice(m);  // never a default-constructed buffer: gRPC aborts on it
    grpc::ByteBuffer buffer(&slice, 1);
    call->Write(buffer, nullptr);
    open = step();
  }
  if (open) {
    call->WritesDone(nullptr);
    step();
  }
  for (;;) {
    grpc::ByteBuffer buffer;
    call->Read(&buffer, nullptr);
    // A read that is not ok means no more messages, whether the call ended well or not.
    if (!step()) break;
    grpc::Slice slice;
    (void)buffer.DumpToSingleSlice(&slice);
    // Built from pointer and size, so zero bytes inside a message survive.
    reply.messages.emplace_back(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  call->Finish(&reply.status, nullptr);
  step();
  // Keys and values are views into memory held by the context, which dies on return, hence the
  // copies.
  for (const auto& [k, v] : context.GetServerInitialMetadata()) {
    reply.initial_metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  // A completion queue must be shut down and drained before it is destroyed.
  cq.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (cq.Next(&tag, &ok)) {
  }
  return reply;
}

TlsTestServer::TlsTestServer(std::shared_ptr<const dispatch::BoreholeService> service)
    : TlsTestServer(std::move(service), Options{}) {}

TlsTestServer::TlsTestServer(std::shared_ptr<const dispatch::BoreholeService> service, Options options) {
  init_grpc_once();
  const TlsIdentity& id = test_tls_identity();
  pool_ = std::make_unique<runtime::BlockingPool>(options.blocking_threads);
  dispatch_ = std::make_unique<dispatch::GrpcDispatch>(std::move(service), *pool_, std::move(options.observer),
                                                       options.stream_limits, options.turn_limits);

  auto identity = serving::make_tls_identity(id.certificate_pem, id.private_key_pem);
  if (!identity) throw std::runtime_error("test identity: " + identity.error().message);
  auto tls = serving::make_tls_context(*identity);
  if (!tls) throw std::runtime_error("test TLS context: " + tls.error().message);
  serving::SocketAddress address;
  auto* sa = reinterpret_cast<sockaddr_in*>(&address.storage);
  sa->sin_family = AF_INET;
  sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.length = sizeof(sockaddr_in);
  auto fd = serving::bind_listener(address);
  if (!fd) throw std::runtime_error("test listener: " + fd.error().message);
  socklen_t len = sizeof(sockaddr_in);
  ::getsockname(*fd, reinterpret_cast<sockaddr*>(sa), &len);
  // getsockname has overwritten the address with the bound one, including its port in network byte
  // order: bytes 0x1F 0x90 become 8080.
  port_ = ntohs(sa->sin_port);
  server_ = std::make_unique<serving::HttpServer>(options.dispatch_threads, *tls, *dispatch_,
                                                  options.stream_limits.idle_timeout);
  server_->accept_in_background(*fd);
}

std::size_t TlsTestServer::open_connections() const { return server_->open_connections(); }

TlsTestServer::~TlsTestServer() {
  // The dispatch must outlive the calls that run through it, so stop is handed the wait for them
  // to finish. Then each object goes before the one it was built on: server, dispatch, pool.
  server_->stop([this] { dispatch_->wait_idle(); });
  server_.reset();
  dispatch_.reset();
  pool_.reset();
}

}  // namespace tvk::testing
