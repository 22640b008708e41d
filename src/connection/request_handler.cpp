#include "connection/request_handler.hpp"

namespace corvane::connection {

boost::asio::awaitable<std::string> handle_request(const AppHandle&, const config::AppConfig&,
                                                   SessionState&, const RpcRequest& request) {
  co_return err_response(request.id, kMethodNotFound, "Method not found: " + request.method);
}

}  // namespace corvane::connection
