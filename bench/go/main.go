// Channel baselines for the tasking layer's hand-off benchmarks: the round trip of two goroutines
// over two unbuffered channels, and 8 senders handing values to 1 receiver over one unbuffered
// channel (a send completes only when the receiver has taken the value).
//
// Prints one tab-separated line per case: name, median over the repetitions, unit.
//
//	go build -o handoff_go . && taskset -c 0 ./handoff_go -reps 5
package main

import (
	"flag"
	"fmt"
	"sort"
	"sync"
	"time"
)

// Round trips of the main goroutine and a partner that echoes what it receives.
func pingPong(n int) time.Duration {
	ping := make(chan int)
	pong := make(chan int)
	go func() {
		for v := range ping {
			pong <- v
		}
	}()
	start := time.Now()
	for i := 0; i < n; i++ {
		ping <- i
		<-pong
	}
	elapsed := time.Since(start)
	close(ping)
	return elapsed
}

// senders x perSender hand-offs to the main goroutine; goroutine start-up is not timed.
func manyToOne(senders, perSender int) time.Duration {
	ch := make(chan int)
	gate := make(chan struct{})
	var ready sync.WaitGroup
	ready.Add(senders)
	for s := 0; s < senders; s++ {
		go func() {
			ready.Done()
			<-gate
			for i := 0; i < perSender; i++ {
				ch <- i
			}
		}()
	}
	ready.Wait()
	start := time.Now()
	close(gate)
	for i := 0; i < senders*perSender; i++ {
		<-ch
	}
	return time.Since(start)
}

func median(values []float64) float64 {
	sort.Float64s(values)
	return values[len(values)/2]
}

func main() {
	reps := flag.Int("reps", 5, "repetitions of each case; the median is printed")
	trips := flag.Int("trips", 1000000, "round trips per repetition")
	perSender := flag.Int("per-sender", 100000, "hand-offs per sender per repetition")
	flag.Parse()

	const senders = 8
	pingPong(*trips / 10) // warm-up
	var rt, rate []float64
	for r := 0; r < *reps; r++ {
		rt = append(rt, float64(pingPong(*trips).Nanoseconds())/float64(*trips))
		rate = append(rate, float64(senders**perSender)/manyToOne(senders, *perSender).Seconds())
	}
	fmt.Printf("BM_PingPong<UnbufferedChannel>\t%.1f\tns\n", median(rt))
	fmt.Printf("BM_ManyToOne<UnbufferedChannel>\t%.0f\tper_s\n", median(rate))
}
