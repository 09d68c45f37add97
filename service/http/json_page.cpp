// JSON answers: their media type, a JSON body as a page and the body that refuses a request.
#include "service/http/json_page.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <utility>

namespace flowkeeper {

namespace json = boost::json;

std::string ErrorJson(std::string_view reason) { return json::serialize(json::object{{"error", reason}}); }

Page JsonPage(std::string body, boost::beast::http::status code) {
  Page page;
  page.Status = code;
  page.ContentType = kJsonType;
  page.AddOwned(std::move(body));
  return page;
}

Page ErrorPage(boost::beast::http::status code, std::string_view reason) { return JsonPage(ErrorJson(reason), code); }

}  // namespace flowkeeper
