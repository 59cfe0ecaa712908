#include "engine/login_pass.h"

#include "net/codec/url.h"

namespace tavrel {

std::u16string loginBody(const CAcc& account) {
    return u"name=" + urlEncode(account.name) + u"&pass=" + urlEncode(account.password);
}

void runLoginPass(EngineContext& context, const RunToken& token) {
    PassState pass;
    auto& accounts = context.root.accounts;
    bool current = true;
    // No pause between accounts: a pass lasts as long as its exchanges.
    for (std::size_t i = 0; current && i < accounts.size(); ++i) current = presenceStep(context, token, i, pass);
    for (std::size_t i = 0; current && i < accounts.size(); ++i) current = loginStep(context, token, i, pass);
    // The walks are over: a tick may start the next pass while this one starts the workers.
    context.releasePassSlot(token);
    endPass(context, token, pass);
}

}  // namespace tavrel
