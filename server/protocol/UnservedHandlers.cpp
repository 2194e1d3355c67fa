// Every request kind is now served by its flow's handlers (SessionHandlers.cpp and the flow
// files beside it); nothing is left here to answer with ResultCode::kNotServed.
