#pragma once
// A print server that answers, as CUPS does, the requests a job makes: it makes a
// temporary queue for a printer found on the network, tells a queue's state, and takes
// a job or refuses it. It keeps what it was asked, in order. While it lives, libcups on
// this thread is pointed at it and the real CUPS print system is the one in use.

#include "print_server_socket.h"

#include <cups/cups.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>

namespace printtest {

// What the server answers besides taking each request.
struct ServerAnswers {
    // How many times a temporary queue tells that it is still stopped.
    int stoppedAnswers = 0;
    // The operations the server refuses, with its words.
    std::map<ipp_op_t, std::string> refused;
};

class AnsweringPrintServer {
public:
    struct Request {
        ipp_op_t operation = IPP_OP_CUPS_NONE;
        std::string resource;                      // the HTTP request's path
        std::map<std::string, std::string> values; // each attribute's first value, as text
        size_t document = 0;                       // bytes after the request's attributes
        std::string value(const std::string &name) const
        {
            const auto found = values.find(name);
            return found == values.end() ? std::string() : found->second;
        }
    };

    explicit AnsweringPrintServer(ServerAnswers answers = {}) : answers_(std::move(answers))
    {
        thread_ = std::thread([this] { serve(); });
    }

    ~AnsweringPrintServer()
    {
        stopping_ = true;
        thread_.join();
    }

    AnsweringPrintServer(const AnsweringPrintServer &) = delete;
    AnsweringPrintServer &operator=(const AnsweringPrintServer &) = delete;

    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    static int goOn(http_t *, void *self) { return !static_cast<AnsweringPrintServer *>(self)->stopping_; }

    void serve()
    {
        while (!stopping_) {
            pollfd listening{socket_.fd(), POLLIN, 0};
            if (poll(&listening, 1, 100) <= 0)
                continue;
            if (http_t *client = httpAcceptConnection(socket_.fd(), 1)) {
                httpSetTimeout(client, 0.1, &AnsweringPrintServer::goOn, this);
                while (!stopping_ && answer(client)) {
                }
                httpClose(client);
            }
        }
    }

    // Reads one request from the client and answers it; false once the client is gone.
    bool answer(http_t *client)
    {
        char resource[HTTP_MAX_URI];
        const http_state_t state = httpReadRequest(client, resource, sizeof resource);
        if (state != HTTP_STATE_POST)
            return false;
        http_status_t status;
        while ((status = httpUpdate(client)) == HTTP_STATUS_CONTINUE) {
        }
        if (status != HTTP_STATUS_OK)
            return false;
        if (httpGetExpect(client) == HTTP_STATUS_CONTINUE)
            httpWriteResponse(client, HTTP_STATUS_CONTINUE);
        ipp_t *request = ippNew();
        ipp_state_t read;
        while ((read = ippRead(client, request)) != IPP_STATE_DATA)
            if (read == IPP_STATE_ERROR) {
                ippDelete(request);
                return false;
            }
        Request seen;
        seen.operation = ippGetOperation(request);
        seen.resource = resource;
        for (ipp_attribute_t *a = ippFirstAttribute(request); a; a = ippNextAttribute(request)) {
            char text[2048];
            if (!ippGetName(a))
                continue;
            ippAttributeString(a, text, sizeof text);
            seen.values.emplace(ippGetName(a), text);
        }
        char buffer[65536];
        ssize_t got;
        while ((got = httpRead2(client, buffer, sizeof buffer)) > 0)
            seen.document += static_cast<size_t>(got);

        ipp_t *response = ippNewResponse(request);
        respond(seen, response);
        ippDelete(request);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(seen);
        }
        httpClearFields(client);
        httpSetField(client, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
        httpSetLength(client, ippLength(response));
        bool written = httpWriteResponse(client, HTTP_STATUS_OK) >= 0;
        ipp_state_t write = IPP_STATE_IDLE;
        while (written && (write = ippWrite(client, response)) != IPP_STATE_DATA)
            written = write != IPP_STATE_ERROR;
        ippDelete(response);
        return written && httpFlushWrite(client) >= 0;
    }

    void respond(const Request &seen, ipp_t *response)
    {
        if (const auto refusal = answers_.refused.find(seen.operation); refusal != answers_.refused.end()) {
            ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS);
            ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr,
                         refusal->second.c_str());
            return;
        }
        switch (seen.operation) {
        case IPP_OP_CUPS_CREATE_LOCAL_PRINTER:
            ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr,
                         ("ipp://localhost/printers/" + seen.value("printer-name")).c_str());
            ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", queueState());
            break;
        case IPP_OP_GET_PRINTER_ATTRIBUTES:
            ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", queueState());
            break;
        case IPP_OP_PRINT_JOB:
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 7);
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
            break;
        default:
            ippSetStatusCode(response, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
        }
    }

    int queueState()
    {
        if (answers_.stoppedAnswers > 0) {
            --answers_.stoppedAnswers;
            return IPP_PSTATE_STOPPED;
        }
        return IPP_PSTATE_IDLE;
    }

    PrintServerSocket socket_;
    ServerAnswers answers_; // read and changed by the server's thread alone
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

} // namespace printtest
