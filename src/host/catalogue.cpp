// The catalogue, in the host's order.  Positions and function indices differ
// for positions 5 to 7: a host must call through function_index.  The last
// argument text closes with a square bracket, and stays that way: hosts have
// always been handed it so.
#include "catalogue.h"

const FunctionSpec catalogue[CATALOGUE_SIZE + 1] = {
    {"COHORT CONTROL", " {level} , {time_in_group} , {inflow_at_0} , {elmcount} , {want_cum} ", 5, 2, 0, 0, 0, 0, 0},
    {"COHORT CONTROL INIT",
     " {level} , {time_in_group} , {init_lev} , {init_time_in_group} , {inflow_at_0} , {elmcount} , "
     "{init_elmcount} , {want_cum} ",
     8, 4, 1, 0, 0, 0, 0},
    {"COHORT CONTROL INFLOW",
     " {level} , {time_in_group} , {inflow_everywhere} , {inflow_at_0} , {elmcount} , {want_cum} ", 6, 3, 2, 0, 0, 0,
     0},
    {"COHORT CONTROL TRANSFER",
     " {level} , {time_in_group} , {inflow_everywhere} , {source_lev} , {inflow_at_0} , {elmcount} , {want_cum} ", 7,
     4, 3, 0, 0, 0, 0},
    {"COHORT COUNT", " {level} , {from_time} , {to_time} ", 3, 1, 4, 0, 0, 0, 0},
    {"COHORT SSMC PREVALENCE COMP",
     " {target} , {on_pop} , {incidence_rate} , {remission_rate} , {progression_rate} , {mortality_rate} , "
     "{grouplen} ",
     7, 7, 7, 0, 1, 0, 0},
    {"COHORT SS PREVALENCE COMP",
     " {target} , {on_pop} , {incidence_rate} , {remission_rate} , {mortality_rate} , {grouplen} , {elmcount} ", 7, 6,
     6, 0, 1, 0, 0},
    {"COHORT SHIFT", " {level} ", 1, 1, 5, 0, 1, 0, 0},
    {"COHORT ADJUST", " {level} , {data} ", 2, 2, 8, 0, 1, 0, 0},
    {"COMPUTE COPREVALENCE", " {prevalence} , {progre_prob} , {total_pop} , {xfor25} , {xfor75} ", 5, 2, 9, 0, 0, 0,
     0},
    {"COMPUTE LIFE EXPECTANCY", " {mortality} , {time_in_group} , {elmcount] ", 3, 2, 10, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0},
};
