// What a synchronisation run needs of the body prefetcher: a queue that takes over the run's
// open connection together with the messages whose bodies it should fetch.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backend/mailclient/mail_client.h"

namespace nimbra {

class BodyPrefetchQueue {
 public:
  virtual ~BodyPrefetchQueue() = default;
  // Queues the messages of the account with the connection, which the prefetcher owns from here
  // on whatever happens (it disconnects a client it drops). True when the request was queued.
  virtual bool EnqueueWithConnection(std::unique_ptr<MailClient> client, int64_t account_id,
                                     std::vector<int64_t> message_ids) = 0;
};

}  // namespace nimbra
