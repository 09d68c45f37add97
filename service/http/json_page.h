// JSON answers: their media type, a JSON body as a page and the body that refuses a request.
#pragma once

#include <boost/beast/http/status.hpp>
#include <string>
#include <string_view>

#include "service/http/page.h"

namespace flowkeeper {

constexpr std::string_view kJsonType = "application/json; charset=utf-8";

// {"error":`reason`}.
std::string ErrorJson(std::string_view reason);

// `body` (serialised JSON) as a page of kJsonType with `code`.
Page JsonPage(std::string body, boost::beast::http::status code = boost::beast::http::status::ok);

// {"error":`reason`} as a page with `code`.
Page ErrorPage(boost::beast::http::status code, std::string_view reason);

}  // namespace flowkeeper
