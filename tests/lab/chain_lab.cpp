#include "tests/lab/chain_lab.h"

#include <vector>

namespace corvane::lab {

std::string Chain::Node(int j) const {
    return j == 0 ? "client" : j > m_plan.routers ? "dest" : "r" + std::to_string(j);
}

std::string Chain::V4(int link, int host) const {
    return "198.18." + std::to_string(m_plan.firstV4Subnet + link) + "." + std::to_string(host);
}

std::string Chain::V6(int link, int host) const {
    return m_plan.v6Prefix + ":" + std::to_string(link + 1) + "::" + std::to_string(host);
}

void Chain::Build(Lab& lab) const {
    const int routers = m_plan.routers;
    for (int j = 0; j <= routers + 1; ++j) lab.AddHost(Node(j));
    for (int j = 0; j <= routers; ++j) {
        lab.Connect({Node(j), V4(j, 1) + "/24", V6(j, 1) + "/64"}, {Node(j + 1), V4(j, 2) + "/24", V6(j, 2) + "/64"});
    }
    lab.AddRoute("client", "default", V4(0, 2));
    lab.AddRoute("client", "default", V6(0, 2));
    lab.AddRoute("dest", "default", V4(routers, 1));
    lab.AddRoute("dest", "default", V6(routers, 1));
    for (int k = 1; k <= routers; ++k) {
        std::vector<Route> routes;
        if (k < routers) {
            routes.push_back({"default", V4(k, 2)});
            routes.push_back({"default", V6(k, 2)});
        }
        for (int j = 0; j < k - 1; ++j) {
            routes.push_back({"198.18." + std::to_string(m_plan.firstV4Subnet + j) + ".0/24", V4(k - 1, 1)});
            routes.push_back({m_plan.v6Prefix + ":" + std::to_string(j + 1) + "::/64", V6(k - 1, 1)});
        }
        lab.AddRoutes(Node(k), routes);
        lab.EnableForwarding(Node(k));
        lab.SetSysctl(Node(k), "net.ipv4.icmp_ratelimit", "0");
    }
    for (const std::string& destination : {DestinationV4(), DestinationV6()}) {
        bool reached = false;
        for (int attempt = 0; attempt < 10 && !reached; ++attempt) {
            reached = lab.Run("client", {FindProgram("ping"), "-c", "1", "-W", "1", destination}).Ok();
        }
        if (!reached) throw LabError("the lab's client cannot reach " + destination);
    }
}

}  // namespace corvane::lab
