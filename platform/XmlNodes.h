// Reading SOAP with pugixml by local names: answers name their namespaces with any prefix.
#pragma once

#include <pugixml.hpp>

#include <cstring>
#include <string_view>

namespace vigil::xml {

// "soap:Body" -> "Body".
inline std::string_view LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// The first child element of `parent` with this local name (null when none).
inline pugi::xml_node Child(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node n : parent.children())
    if (n.type() == pugi::node_element && LocalName(n.name()) == local) return n;
  return {};
}

}  // namespace vigil::xml
