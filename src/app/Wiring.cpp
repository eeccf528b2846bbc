#include "app/Wiring.h"

#include "platform/mpd/MpdPlayerLink.h"
#include "web/WebStore.h"

namespace tunorra {

std::unique_ptr<TWebRemote> MakeWebRemote(const rWebSettings& settings, const std::string& settingsFile,
                                          rWebRemoteContext context) {
  if (!settings.Enabled) {
    return nullptr;
  }
  return std::make_unique<TWebRemote>(std::move(context),
                                      rWebRemoteOptions{.Address = settings.Address,
                                                        .Port = uint16_t(settings.Port),
                                                        .TokenFile = WebDevicesFile(settingsFile),
                                                        .ControlSocket = WebControlSocket(settingsFile),
                                                        .HostNames = settings.HostNames,
                                                        .Player = MpdAddressFromEnvironment()});
}

}  // namespace tunorra
