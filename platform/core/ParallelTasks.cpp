/*
 * Works out how many threads a pass may use, cuts an item count into contiguous chunks and runs
 * indexed tasks on a small pool of jthreads that take indices from a shared atomic counter.
 * resolveThreadCount feeds workerCount, and runTasks uses that count to choose between a plain
 * loop on the calling thread and the pool. chunkCountFor and chunkRange let callers turn chunk
 * indices into item ranges before handing the chunks to runTasks. largestFirst gives callers an
 * order in which to hand out tasks of uneven cost.
 */
#include "core/ParallelTasks.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Orbitane {
namespace {
// $OMP_NUM_THREADS when it is a positive number, else 0. Numerical libraries share this
// convention; a cohort's worker processes use it to share the cores between them.
int threadsNamedByEnvironment()
{
	const char* named = std::getenv("OMP_NUM_THREADS");
	if (!named)
		return 0;
	char* end = nullptr;
	const long value = std::strtol(named, &end, 10);
	// strtol must consume the whole string, so "2x" (stops at x) and "" (end stays at the start)
	// give 0, as do zero, negatives and anything above 4096.
	return end != named && *end == '\0' && value > 0 && value <= 4096 ? static_cast<int>(value) : 0;
}

// The cores this process may run on: a container or taskset may allow fewer than the machine has.
int usableCores()
{
	cpu_set_t allowed;
	if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
		return std::max(1, CPU_COUNT(&allowed));
	// Reached only when the affinity query fails; hardware_concurrency may report 0, and max keeps
	// the count at least 1.
	return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}
}

int resolveThreadCount(int threads)
{
	if (threads > 0)
		return threads;
	const int named = threadsNamedByEnvironment();
	return named > 0 ? named : usableCores();
}

std::size_t chunkCountFor(std::size_t items, int threads)
{
	constexpr std::size_t chunksPerThread = 4;
	// One thread gets one chunk. For example, 3 threads want 12 chunks, capped by the item count,
	// and 0 items still give 1 chunk.
	const std::size_t wanted = threads > 1 ? static_cast<std::size_t>(threads) * chunksPerThread : 1;
	return std::max<std::size_t>(1, std::min(items, wanted));
}

ChunkRange chunkRange(std::size_t items, std::size_t chunks, std::size_t chunk)
{
	// Multiplying before dividing spreads the remainder: 10 items in 4 chunks give [0,2) [2,5)
	// [5,7) [7,10). Neighbouring chunks share a bound, so each item falls in exactly one chunk.
	return {items * chunk / chunks, items * (chunk + 1) / chunks};
}

int workerCount(std::size_t count, int threads)
{
	return static_cast<int>(
	    std::max<std::size_t>(1, std::min<std::size_t>(count, static_cast<std::size_t>(resolveThreadCount(threads)))));
}

void runTasks(std::size_t count, int threads, const std::function<void(std::size_t, int)>& task)
{
	const int workers = workerCount(count, threads);
	if (workers <= 1)
	{
		for (std::size_t i = 0; i < count; ++i)
			task(i, 0);
		return;
	}

	std::atomic<std::size_t> next{0};
	std::atomic<bool> failed{false};
	std::exception_ptr firstError;
	std::mutex errorMutex;
	auto work = [&](int worker) {
		// The post-increment hands each index to one worker only. After a failure, workers claim
		// no new index, but tasks already running still finish.
		for (std::size_t i = next++; i < count && !failed; i = next++)
		{
			try
			{
				task(i, worker);
			}
			catch (...)
			{
				std::lock_guard lock(errorMutex);
				if (!firstError)
					firstError = std::current_exception();
				failed = true;
			}
		}
	};

	std::vector<std::jthread> pool;
	pool.reserve(static_cast<std::size_t>(workers) - 1);
	for (int t = 1; t < workers; ++t)
		pool.emplace_back(work, t);
	// The calling thread acts as worker 0, so only workers - 1 threads are started.
	work(0);
	// Destroying the jthreads joins them, so firstError is read only after every worker has
	// stopped.
	pool.clear();    // joins
	if (firstError)
		std::rethrow_exception(firstError);
}

std::vector<std::size_t> largestFirst(const std::vector<std::size_t>& costs)
{
	std::vector<std::size_t> order(costs.size());
	for (std::size_t i = 0; i < order.size(); ++i)
		order[i] = i;
	std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costs[a] > costs[b]; });
	return order;
}
}
