// The library's shared records: one instance each, zero at start-up (static storage).
#include "dededudo/records.hpp"

namespace dededudo {

Timp00 timp00{};
Timp01 timp01{};
Timp02 timp02{};
Timp03 timp03{};
Timp04 timp04{};
Timp05 timp05{};
Timp06 timp06{};
Timp07 timp07{};
Timp08 timp08{};
Timp09 timp09{};
Timp10 timp10{};
Timp11 timp11{};
Timp12 timp12{};
Timp13 timp13{};
Timp14 timp14{};
Timp15 timp15{};

}  // namespace dededudo
