// The asset table of a build without the web interface (SONVELLA_WEB=OFF): empty.
#include "apps/desktop/web_assets.h"

const sonvella::WebAssetTable& sonvella::embedded_web_assets() {
  static const WebAssetTable table{};
  return table;
}
