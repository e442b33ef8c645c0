#include "tests/server/server_stub.h"

#include <string>

namespace tvk::testing {

std::unique_ptr<tvk_borehole::BoreholeService::Stub> server_stub(const ServerFiles& files,
                                                                 grpc::ChannelArguments args) {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = files.cert.cert_pem;
  args.SetSslTargetNameOverride("localhost");
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return tvk_borehole::BoreholeService::NewStub(
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(files.port), grpc::SslCredentials(tls), args));
}

}  // namespace tvk::testing
