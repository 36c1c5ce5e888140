// The asset table of a program built without the page (SONVELLA_WEB off): no files, no script hashes.
#include "apps/desktop/shell/web_assets.h"

namespace sonvella {

const WebAssetTable& embedded_web_assets() {
  static const WebAssetTable table{};
  return table;
}

}  // namespace sonvella
